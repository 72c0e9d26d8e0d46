"""Labels in many scripts: Arabic, Hebrew, Devanagari, Bengali, Tamil, Thai,
Chinese, Japanese and Korean, labels that mix directions, one set right to
left by its caller, and math with text in other scripts. Faces the body face
lacks are found on the host by what they cover."""
import _quorbane_core as qb
from _common import save

W, H = 432.0, 372.0
BLACK = (0, 0, 0, 255)
GREY = (90, 90, 90, 255)

LABELS = [
    ("Arabic", "درجة الحرارة اليومية"),
    ("Hebrew", "טמפרטורה יומית"),
    ("Devanagari", "दैनिक तापमान (हिन्दी)"),
    ("Bengali", "দৈনিক তাপমাত্রা"),
    ("Tamil", "தினசரி வெப்பநிலை"),
    ("Thai", "อุณหภูมิรายวัน"),
    ("Chinese", "每日温度 (°C)"),
    ("Japanese", "毎日の気温（摂氏）"),
    ("Korean", "일일 기온 (섭씨)"),
    ("Arabic first", "سرعة 3.5 m/s"),
    ("Hebrew first", "שלום world 123"),
    ("Embedded", "Temperature (درجة الحرارة) 25 °C"),
    ("Emoji", "Sales 📈 2024"),
]


def render(out_dir):
    s = qb.Scene(W, H)
    s.add_path([(0, 0), (W, 0), (W, H), (0, H)], fill_color=(255, 255, 255, 255), close=True)
    s.add_text(20, 26, "Labels in every script", 14, font="body-bold")
    y = 52
    for name, label in LABELS:
        s.add_text(20, y, name, 9, color=GREY)
        s.add_text(110, y, label, 12)
        y += 22
    # A right-to-left paragraph set by the caller: the Latin word stays on the right.
    s.add_text(20, y, "rtl", 9, color=GREY)
    s.add_text(110, y, "Total: סה״כ", 12, direction="rtl")
    y += 24
    s.add_text(20, y, "Math", 9, color=GREY)
    s.add_math(110, y, r"$\text{温度}\ T = 25$,  $\text{درجة}$,  $x_{\text{मान}}$", 12)
    return save(s, out_dir, "scripts")
