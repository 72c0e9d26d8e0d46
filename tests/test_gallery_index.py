"""The gallery's index page: every written file shown with its size and time, by relative links."""
import sys
from html.parser import HTMLParser
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent.parent / "examples"))
from gallery_index import write_index  # noqa: E402


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs, self.text = [], []

    def handle_starttag(self, tag, attrs):
        self.refs += [v for k, v in attrs if k in ("src", "href", "data")]

    def handle_data(self, data):
        self.text.append(data)


def test_index_shows_every_file_with_size_and_time(tmp_path):
    files = {"fig.png": 1500, "fig.svg": 2_500_000, "fig.pdf": 999, "anim.gif": 10, "anim.png": 20}
    for name, size in files.items():
        (tmp_path / name).write_bytes(b"x" * size)
    written = [str(tmp_path / n) for n in files]
    timings = {str(tmp_path / "fig.svg"): (0.25, 0.125)}
    page = write_index(tmp_path, [("fig", "Lines <and> bands", written[:3]), ("anim", "", written[3:])], timings)
    parser = Links()
    parser.feed(Path(page).read_text(encoding="utf-8"))
    text = " ".join(parser.text)
    # Relative links to the files themselves, each one shown.
    assert set(parser.refs) == set(files)
    for ref in parser.refs:
        assert (tmp_path / ref).is_file()
    assert "1.5 KB" in text and "2.5 MB" in text and "999 bytes" in text
    assert "rendered in 250 ms (125 ms CPU)" in text
    assert "Lines <and> bands" in text  # escaped in the page, read back as written
    assert " APNG " in text and " GIF " in text
