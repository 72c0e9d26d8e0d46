"""Hostile math labels of up to about a megabyte: every construct nested as
deep as the length allows, ragged and huge grids, unbalanced openers and
closers, long command names, odd code points, huge lengths.

`hostile_math_labels(n)` gives (name, label) pairs built from `n` repeats;
the fuzzer's math mode draws from them and bench/math_hostile.py times them.
Each must lay out within a second, without raising or crashing.
"""

ENVIRONMENTS = ["matrix", "pmatrix", "bmatrix", "Bmatrix", "vmatrix", "Vmatrix", "cases", "dcases",
                "smallmatrix", "aligned", "gathered", "split", "array", "nope"]


def nested(open_, close, n, middle="x"):
    return "$" + open_ * n + middle + close * n + "$"


def hostile_math_labels(n=100_000):
    k = max(1, n // 10)
    labels = [
        ("nested cases", nested("\\begin{cases}", "\\end{cases}", n)),
        ("nested cases, cells", nested("\\begin{cases}a&", "\\\\b&c\\end{cases}", k)),
        ("nested pmatrix unclosed", "$" + "\\begin{pmatrix}x&" * n + "$"),
        ("nested aligned", nested("\\begin{aligned}a&=", "\\end{aligned}", k)),
        ("nested smallmatrix", nested("\\begin{smallmatrix}", "\\end{smallmatrix}", n)),
        ("nested substack", nested("\\substack{", "\\\\y}", n)),
        ("nested overset", nested("\\overset{a}{", "}", n)),
        ("nested underset args", nested("\\underset{", "}{b}", n)),
        ("nested phantom", nested("\\phantom{", "}", n)),
        ("nested boldsymbol", nested("\\boldsymbol{", "}", n)),
        ("nested pmod", nested("\\pmod{", "}", n)),
        ("nested left right", nested("\\left(", "\\right)", n)),
        ("nested left in env", nested("\\left(\\begin{matrix}", "\\end{matrix}\\right)", k)),
        ("nested mbox", nested("\\mbox{", "}", n)),
        ("ragged matrix", "$\\begin{matrix}" + "a&" * n + "\\\\" + "b\\\\" * n + "\\end{matrix}$"),
        ("wide row", "$\\begin{pmatrix}" + "a&" * n + "\\end{pmatrix}$"),
        ("tall column", "$\\begin{cases}" + "a\\\\" * n + "\\end{cases}$"),
        ("empty cells", "$\\begin{matrix}" + "&" * n + "\\\\" * n + "\\end{matrix}$"),
        ("many small grids", "$" + "\\begin{matrix}a&b\\\\c&d\\end{matrix}" * k + "$"),
        ("unbalanced ends", "$" + "\\end{matrix}" * n + "$"),
        ("unbalanced begins", "$" + "\\begin{matrix}" * n + "$"),
        ("unbalanced rights", "$" + "\\right)" * n + "$"),
        ("begins then rights", "$" + "\\begin{cases}\\left(" * k + "\\right)\\end{cases}" * k + "$"),
        ("crossed pairs", "$" + "\\left(\\begin{matrix}{" * k + "\\right)\\end{matrix}}" * k + "$"),
        ("unbalanced braces", "$" + "}{" * n + "$"),
        ("brace in env name", "$" + "\\begin{" * n + "$"),
        ("end name unclosed", "$\\begin{matrix}a\\end{" + "x" * n + "$"),
        ("long command name", "$\\" + "a" * (5 * n) + "$"),
        ("long env name", "$\\begin{" + "a" * (5 * n) + "}x\\end{a}$"),
        ("long unknown commands", "$" + ("\\" + "b" * 1000) * (n // 200) + "$"),
        ("huge hspace", "$" + "\\hspace{1" + "0" * n + "pt}x" + "$"),
        ("many hspace", "$" + "\\hspace{1e308em}\\mkern-99999999999999mu x" * k + "$"),
        ("hspace digits", "$\\hspace{" + "9." * n + "}$"),
        ("mkern unbraced", "$" + "\\mkern" * n + "5mu$"),
        ("scripts of stacks", "$" + "\\overset{x}{y}^" * n + "$"),
        ("sqrt degrees", "$" + "\\sqrt[\\begin{matrix}" * k + "$"),
        ("row breaks", "$\\begin{matrix}" + "\\\\" * n + "\\end{matrix}$"),
        ("odd code points", "$" + "\ufffe\\begin{matrix}\U0010ffff&\u0301\U0001f600" * k + "$"),
        ("control characters", "$" + "\x00\t\n\r\\&\\\\" * k + "$"),
        ("primes and scripts", "$" + "x'^{" * n + "$"),
        ("dollars", "$x$" * (n // 2)),
    ]
    return labels
