"""Hostile math labels of up to about a megabyte: every construct nested as
deep as the length allows, ragged and huge grids, unbalanced openers and
closers, long command names, odd code points, huge lengths.

`hostile_math_labels(size)` gives (name, label) pairs of about `size` bytes
each; the fuzzer's math mode draws from them and bench/math_hostile.py times
them. Each must lay out within a second, without raising or crashing.
"""


def hostile_math_labels(size=1_000_000):
    def times(unit, reserve=0):
        return max(1, (size - reserve) // max(1, len(unit.encode())))

    def nested(open_, close, middle="x"):
        k = times(open_ + close)
        return "$" + open_ * k + middle + close * k + "$"

    def repeated(unit, before="", after=""):
        return "$" + before + unit * times(unit, len(before) + len(after)) + after + "$"

    def ragged(row_unit, col_unit, env="matrix"):
        k = times(row_unit + col_unit)
        return "$\\begin{%s}" % env + row_unit * k + "\\\\" + col_unit * k + "\\end{%s}$" % env

    return [
        ("nested cases", nested("\\begin{cases}", "\\end{cases}")),
        ("nested cases, cells", nested("\\begin{cases}a&", "\\\\b&c\\end{cases}")),
        ("nested dcases", nested("\\begin{dcases}", "\\end{dcases}")),
        ("nested pmatrix unclosed", repeated("\\begin{pmatrix}x&")),
        ("nested aligned", nested("\\begin{aligned}a&=", "\\end{aligned}")),
        ("nested smallmatrix", nested("\\begin{smallmatrix}", "\\end{smallmatrix}")),
        ("nested array", nested("\\begin{array}{lc}", "\\end{array}")),
        ("nested unknown env", nested("\\begin{nope}", "\\end{nope}")),
        ("nested substack", nested("\\substack{", "\\\\y}")),
        ("nested overset", nested("\\overset{a}{", "}")),
        ("nested underset args", nested("\\underset{", "}{b}")),
        ("nested phantom", nested("\\phantom{", "}")),
        ("nested boldsymbol", nested("\\boldsymbol{", "}")),
        ("nested pmod", nested("\\pmod{", "}")),
        ("nested left right", nested("\\left(", "\\right)")),
        ("nested left in env", nested("\\left(\\begin{matrix}", "\\end{matrix}\\right)")),
        ("nested mbox", nested("\\mbox{", "}")),
        ("nested braces", nested("{", "}")),
        ("ragged matrix", ragged("a&", "b\\\\")),
        ("ragged aligned", ragged("a&=", "b\\\\", "aligned")),
        ("empty cells", ragged("&", "\\\\")),
        ("wide row", repeated("a&", "\\begin{pmatrix}", "\\end{pmatrix}")),
        ("tall column", repeated("a\\\\", "\\begin{cases}", "\\end{cases}")),
        ("many small grids", repeated("\\begin{matrix}a&b\\\\c&d\\end{matrix}")),
        ("unbalanced ends", repeated("\\end{matrix}")),
        ("unbalanced begins", repeated("\\begin{matrix}")),
        ("unbalanced rights", repeated("\\right)")),
        ("begins then ends", "$" + "\\begin{cases}\\left(" * times("\\begin{cases}\\left(\\right)\\end{cases}")
         + "\\right)\\end{cases}" * times("\\begin{cases}\\left(\\right)\\end{cases}") + "$"),
        ("crossed pairs", repeated("\\left(\\begin{matrix}{\\right)\\end{matrix}}")),
        ("unbalanced braces", repeated("}{")),
        ("brace in env name", repeated("\\begin{")),
        ("end name unclosed", repeated("x", "\\begin{matrix}a\\end{")),
        ("long command name", repeated("a", "\\")),
        ("long env name", repeated("a", "\\begin{", "}x\\end{a}")),
        ("long unknown commands", repeated("\\" + "b" * 1000)),
        ("huge hspace", repeated("0", "\\hspace{1", "pt}x")),
        ("many lengths", repeated("\\hspace{1e308em}\\mkern-99999999999999mu x")),
        ("length digits", repeated("9.", "\\hspace{", "}")),
        ("mkern unbraced", repeated("\\mkern", "", "5mu")),
        ("scripts of stacks", repeated("\\overset{x}{y}^")),
        ("sqrt degrees", repeated("\\sqrt[\\begin{matrix}")),
        ("row breaks", repeated("\\\\", "\\begin{matrix}", "\\end{matrix}")),
        ("odd code points", repeated("\ufffe\\begin{matrix}\U0010ffff&\u0301\U0001f600")),
        ("control characters", repeated("\x00\t\n\r\\&\\\\")),
        ("primes and scripts", repeated("x'^{")),
        ("dollars", "$x$" * times("$x$")),
    ]
