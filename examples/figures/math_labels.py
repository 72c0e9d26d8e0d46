"""Math labels: scripts, primes and limits in text and display style,
fractions and binomials in every style, radicals with degrees, growing
delimiters, bars and norms, matrices, cases and aligned equations, arrays with
rules, script forms of operators and delimiters, stacks and
explicit spaces, every accent and wide construction, font styles, colours and
unknown commands, on one page per math font set ("sans" and "stix")."""
import _quorbane_core as qb
from _common import save

W = 620.0
SIZE = 15.0
GREY = (110, 110, 110, 255)

ROWS = [
    ("scripts", r"$x^2 + y_1^2 = r_{\mathrm{max}}^2, \quad e^{-x^2/2\sigma^2}, \quad a_{i,j}^{(k)}, \quad "
                r"P_\text{signal}, \quad V(t)$"),
    ("primes", r"$f'(x), \quad f''(t), \quad y'_1 + y_1', \quad g'^2, \quad \frac{\partial u'}{\partial t}$"),
    ("limits, text style", r"$\sum_{i=0}^{n} x_i = \prod_{k=1}^{m} y_k, \quad \int_0^1 f(t)\,dt, \quad "
                           r"\lim_{n \to \infty} a_n$"),
    ("limits, display style", r"$\displaystyle\sum_{i=0}^{n} x_i = \prod_{k=1}^{m} y_k, \quad "
                              r"\int_0^{\infty} e^{-t}\,dt, \quad \lim_{n \to \infty} a_n, \quad "
                              r"\bigcup_{j} A_j$"),
    ("fractions, binomials", r"$\frac{1}{2} + \frac{a+b}{c-d} = \frac{\frac{x}{y}}{z}, \quad "
                             r"\binom{n}{k} = \frac{n!}{k!\,(n-k)!}$"),
    ("display fractions", r"$\dfrac{1}{2} + \displaystyle\frac{a+b}{c-d} \neq \tfrac{1}{2}, \quad "
                          r"\dbinom{n}{k}, \quad \cfrac{1}{1 + \cfrac{1}{x}}$"),
    ("radicals", r"$\sqrt{2}, \quad \sqrt{x^2 + y^2}, \quad \sqrt[3]{27} = 3, \quad "
                 r"\sqrt[n]{\frac{a}{b}}, \quad \sqrt{\sqrt{x}}$"),
    ("delimiters", r"$\left( \frac{a}{b} \right), \quad \left[ \frac{\frac{1}{x}}{y} \right], \quad "
                   r"\left\{ x \mid x > 0 \right\}, \quad \left\langle \psi \right\rangle, \quad "
                   r"\left| \frac{p}{q} \right|, \quad \left\lfloor \frac{n}{2} \right\rfloor$"),
    ("bars and norms", r"$\left\| \frac{x}{y} \right\|_2, \quad \|y - Xw\|^2, \quad "
                       r"\left. \frac{df}{dx} \right|_{x=0}, \quad "
                       r"\left\langle \frac{a}{b} \middle| \frac{c}{d} \right\rangle, \quad "
                       r"\bigl( \Bigl( \biggl( \Biggl( x \Biggr) \biggr) \Bigr) \bigr)$"),
    ("matrices, cases", r"$A = \begin{pmatrix} a & b \\ c & d \end{pmatrix}, \quad "
                        r"\begin{bmatrix} 1 & 0 \\ 0 & 1 \end{bmatrix}, \quad "
                        r"\begin{vmatrix} x & y \\ z & w \end{vmatrix}, \quad "
                        r"|x| = \begin{cases} x & x \geq 0 \\ -x & x < 0 \end{cases}$"),
    ("more environments", r"$\begin{aligned} f(x) &= (x+1)^2 \\ &= x^2 + 2x + 1 \end{aligned} \quad "
                          r"\begin{gathered} a = b \\ c + d = e \end{gathered}, \quad "
                          r"\begin{Vmatrix} u \\ v \end{Vmatrix}, \quad "
                          r"\left(\begin{smallmatrix} a & b \\ c & d \end{smallmatrix}\right), \quad "
                          r"\begin{dcases} \frac{1}{x} & x > 0 \\ 0 & \text{else} \end{dcases}$"),
    ("arrays, rules", r"$\begin{array}{c|cc} x & f(x) & g(x) \\ \hline 0 & 1 & 0 \\ 1 & e & 1 \end{array}, \quad "
                      r"\left[\begin{array}{cc|c} 1 & 2 & 3 \\ 4 & 5 & 6 \end{array}\right], \quad "
                      r"\begin{array}{||c||} \hline\hline a \\ \hline\hline \end{array}$"),
    ("script forms", r"$e^{\sum_k \sin x_k}, \quad \frac{\int_0^1 f}{\sqrt{\log n}}, \quad "
                     r"x^{\left(\frac{a}{b}\right)}, \quad \ddot{\vec{r}}, \quad a\,+\,b \neq a\ b$"),
    ("stacks, spaces", r"$a \overset{\mathrm{def}}{=} b, \quad \displaystyle\sum_{\substack{0 < i < m \\ 0 < j < n}} "
                       r"a_{ij}, \quad x \implies y \iff z, \quad a \equiv b \pmod{n}$"),
    ("variants, bold", r"$\phi\ \varphi\ \epsilon\ \varepsilon\ \vartheta\ \varrho\ \varpi, \quad "
                       r"\boldsymbol{\mu}\hspace{1em}\boldsymbol{x}, \quad \|x\|_2 \leqslant \|y\|$"),
    ("accents", r"$\hat{a}\ \check{a}\ \tilde{a}\ \acute{a}\ \grave{a}\ \dot{a}\ \ddot{a}\ \breve{a}\ "
                r"\bar{a}\ \vec{a}\ \mathring{a}\ \hat{i}\ \hat{A}\quad \widehat{xyz}\ \widetilde{xyz}\ "
                r"\overline{xyz}$"),
    ("wide constructions", r"$\overrightarrow{AB}, \quad \underbrace{a + \cdots + a}_{n}, \quad "
                           r"\overbrace{x_1 x_2 x_3}^{3}, \quad A \xrightarrow[f]{\text{maps}} B, \quad "
                           r"\underline{xy}$"),
    ("font styles", r"$x\ \mathrm{x}\ \mathbf{x}\ \mathit{x}\ \mathbfit{x}\ \mathbb{R}\ \mathcal{L}\ "
                    r"\mathfrak{g}\ \mathsf{A}\ \mathsfbf{A}\ \mathtt{0x1F}$"),
    ("Greek, symbols", r"$\alpha\beta\gamma\delta\epsilon\ \Gamma\Delta\Theta\Omega\ \nabla\partial\infty\ "
                       r"\leq\geq\neq\approx\equiv\ \in\subset\cup\cap\ \rightarrow\Rightarrow\mapsto$"),
    ("functions, text", r"$\sin^2\theta + \cos^2\theta = 1, \quad \log_{10} x, \quad "
                        r"\operatorname{erf}(x), \quad \max_{x} f, \quad v = 3\ \text{m s}^{-1}$"),
    ("colours", r"$\textcolor{d62728}{E} = m\textcolor{#1f77b4}{c^2}, \quad "
                r"\colorbox{ffe08a}{\frac{a}{b}}, \quad \textcolor{2ca02c80}{\sqrt{x}}$"),
    ("unknown commands", r"$\sfrac{1}{2} + \foo_x$"),
    ("plain and math", r"Temperature $T_{\mathrm{eff}}$ in K, rate $\dot{m} = 3 \times 10^{-4}$ kg/s"),
]


def page(out_dir, fontset):
    previous = qb.get_mathtext_fontset()
    qb.set_mathtext_fontset(fontset)
    try:
        probe = qb.Scene(1, 1)
        metrics = [probe.measure_math(text, SIZE) for _, text in ROWS]
        height = 50 + sum(max(a + d, 14) + 16 for _, a, d in metrics)
        s = qb.Scene(W, height)
        s.add_path([(0, 0), (W, 0), (W, height), (0, height)], fill_color=(255, 255, 255, 255), close=True)
        s.add_text(14, 28, f'Math labels, font set "{fontset}"', 15, font="body-bold")
        y = 50.0
        for (caption, text), (_, ascent, depth) in zip(ROWS, metrics):
            baseline = y + 8 + ascent
            s.add_text(14, baseline, caption, 9, color=GREY)
            s.add_math(130, baseline, text, SIZE)
            y = baseline + depth + 8
            unknown = s.math_unknown_commands(text, SIZE)
            if unknown:
                s.add_text(430, baseline, "unknown: " + ", ".join("\\" + u for u in unknown), 9,
                           color=(200, 0, 0, 255))
        return save(s, out_dir, f"math_{fontset}")
    finally:
        qb.set_mathtext_fontset(previous)


def render(out_dir):
    return page(out_dir, "sans") + page(out_dir, "stix")
