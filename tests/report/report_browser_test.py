"""report.html in headless Chromium: a scored video, a video without ground
truth and a dataset root. Each page loads with no console message, draws its
plots, shows the numbers of metrics.json, and is redrawn the same by
`backdrop report`; the numbers of curves.json agree with metrics.json and
with an area computed here from its histograms. Screenshots are kept in the
artefact folder.

usage: report_browser_test.py BACKDROP ARTEFACT_DIR
"""
import html.parser
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

BACKDROP, ARTEFACTS = sys.argv[1], sys.argv[2]
CHROMIUM = shutil.which("chromium")
METRICS = ["Recall", "Specificity", "FPR", "FNR", "PWC", "Precision", "F-measure"]


def backdrop(*args):
    done = subprocess.run([BACKDROP, *args], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def chromium(page, work, *extra):
    """Runs Chromium on the page; returns (stdout, console lines)."""
    profile = tempfile.mkdtemp(dir=work)
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--enable-logging=stderr", "--v=0", "--hide-scrollbars"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    done = subprocess.run([CHROMIUM, *flags, *extra, "file://" + urllib.parse.quote(os.fsencode(os.path.abspath(page)))], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout, [line for line in done.stderr.splitlines() if ":CONSOLE" in line]


class Dom(html.parser.HTMLParser):
    """Attributes by id, and the text of elements with an id or a data-value."""

    def __init__(self):
        super().__init__()
        self.by_id, self.text, self.cells, self.tags, self.body = {}, {}, [], [], {}
        self._open = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "body":
            self.body = attrs
        if "id" in attrs:
            self.by_id[attrs["id"]] = attrs
        if tag in ("td", "span", "p"):
            self._open.append([attrs, ""])

    def handle_data(self, data):
        for entry in self._open:
            entry[1] += data

    def handle_endtag(self, tag):
        if tag in ("td", "span", "p") and self._open:
            attrs, text = self._open.pop()
            if "id" in attrs:
                self.text[attrs["id"]] = text
            if "data-value" in attrs:
                self.cells.append((attrs["data-value"], text))


def average_precision(foreground, background):
    """Steps of recall times precision, thresholds rising over the bins."""
    positives = sum(foreground)
    area, tp, fp, recall = 0.0, 0, 0, 0.0
    for pos, neg in zip(foreground, background):
        tp, fp = tp + pos, fp + neg
        if tp + fp and tp / positives > recall:
            area += (tp / positives - recall) * tp / (tp + fp)
            recall = tp / positives
    return area


@unittest.skipIf(CHROMIUM is None, "no chromium")
class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        os.makedirs(ARTEFACTS, exist_ok=True)
        backdrop("synth", f"{cls.work}/scenes", "--frames", "60", "--first-scored", "31")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def open_report(self, out, screenshot, charts):
        page = os.path.join(out, "report.html")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        # Self-contained: nothing is fetched but the thumbnails beside it.
        dom = Dom()
        dom.feed(text)
        for tag, attrs in dom.tags:
            self.assertFalse(tag in ("script", "iframe", "link") and ("src" in attrs or "href" in attrs), (tag, attrs))
            if tag == "img" and not attrs.get("src", "data:").startswith("data:"):
                self.assertRegex(attrs["src"], r"^thumbnails/\d{6}-(input|truth|mask|errors)\.jpg$")
                self.assertTrue(os.path.isfile(os.path.join(out, attrs["src"])), attrs["src"])
        shown, console = chromium(page, self.work, "--dump-dom")
        self.assertEqual(console, [])
        dom = Dom()
        dom.feed(shown)
        self.assertEqual(dom.body.get("data-charts"), str(len(charts)))
        for chart in charts:
            self.assertEqual(dom.by_id[chart].get("data-drawn"), "yes", chart)
        self.assertEqual(dom.text.get("errors", ""), "")
        chromium(page, self.work, f"--screenshot={os.path.join(ARTEFACTS, screenshot)}", "--window-size=1280,1900")
        self.assertGreater(os.path.getsize(os.path.join(ARTEFACTS, screenshot)), 20000)
        # backdrop report redraws the same page from the files.
        os.remove(page)
        backdrop("report", out)
        with open(page, encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        return dom

    def assert_cells(self, cells, values):
        """Each shown cell holds the JSON value exactly and shows it to four places."""
        self.assertEqual(len(cells), len(values))
        for (full, text), value in zip(cells, values):
            if value is None:
                self.assertEqual(text, "-")
            else:
                self.assertEqual(float(full), value)
                self.assertEqual(text, f"{value:.4f}")

    def test_scored_video(self):
        out = f"{self.work}/shadow"
        backdrop("run", f"{self.work}/scenes/shadow/street", "-o", out, "--no-preview")
        dom = self.open_report(out, "report.png", ["fraction", "errors-per-frame", "f-per-frame", "precision-recall"])
        with open(f"{out}/metrics.json") as f:
            metrics = json.load(f)
        with open(f"{out}/curves.json") as f:
            curves = json.load(f)
        self.assert_cells(dom.cells, [metrics["metrics"][m] for m in METRICS])
        # The per-frame counts and the histograms cover the pixels metrics.json scored.
        counts = metrics["confusion"]
        scored = curves["scored_frames"]
        self.assertEqual(scored["frame"], list(range(31, 61)))
        for k in ("tp", "fp", "fn", "tn"):
            self.assertEqual(sum(scored[k]), counts[k], k)
        histogram = curves["map_histogram"]
        self.assertEqual(sum(histogram["foreground"]), counts["tp"] + counts["fn"])
        self.assertEqual(sum(histogram["background"]), counts["fp"] + counts["tn"])
        self.assertEqual(curves["per_frame"]["frame"], list(range(1, 61)))
        fraction = curves["per_frame"]["foreground_fraction"]
        self.assertEqual(fraction[:5], [0.0] * 5)   # trained on 30 frames of the empty street
        self.assertGreater(max(fraction), 0.02)
        ap = average_precision(histogram["foreground"], histogram["background"])
        self.assertEqual(dom.text["average-precision"], f"{ap:.4f}")
        self.assertTrue(0.3 < ap <= 1, ap)

    def test_video_without_ground_truth(self):
        out = f"{self.work}/frames"
        backdrop("run", f"{self.work}/scenes/baseline/street/input", "-o", out, "--no-preview")
        self.assertFalse(os.path.exists(f"{out}/metrics.json"))
        dom = self.open_report(out, "report-unscored.png", ["fraction"])
        self.assertNotIn("precision-recall", dom.by_id)
        self.assertEqual(dom.cells, [])

    def test_dataset_root(self):
        out = f"{self.work}/dataset"
        backdrop("run", f"{self.work}/scenes", "-o", out, "-j", "2", "--no-preview")
        dom = self.open_report(out, "report-dataset.png", ["f-per-category", "precision-recall"])
        with open(f"{out}/metrics.json") as f:
            summary = json.load(f)
        expected = []
        for category in sorted(summary["categories"]):
            with open(f"{out}/{category}/street/metrics.json") as f:
                video = json.load(f)["metrics"]
            expected += [video[m] for m in METRICS]
            expected += [summary["categories"][category][m] for m in METRICS]
        expected += [summary["overall"][m] for m in METRICS]
        self.assert_cells(dom.cells, expected)
        links = [attrs["href"] for tag, attrs in dom.tags if tag == "a"]
        self.assertEqual(links, [f"{c}/street/report.html" for c in sorted(summary["categories"])])
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(out, link)), link)


# Folder names an attacker or an unlucky user may give a dataset: scripts,
# comment openers, URL syntax, control characters, line separators and bytes
# that are not UTF-8. Any script they smuggle in sets the canary.
CANARY = "document.body.dataset.canary='ran'"
HOSTILE = {
    f"javascript:void({CANARY})".encode(): [b"<!--<script>", b"a#b"],
    f"<img src=x onerror=\"{CANARY}\">".encode(): [b"c?d", b"50%25off & 'quotes'"],
    b"new\nline\tand tab": [b"caf\xe9", "\u2028line\u2029separators".encode()],
    b"caf\xe9": [f"<svg onload=\"{CANARY}\">".encode(), b"]]>\"'"],
}


@unittest.skipIf(CHROMIUM is None, "no chromium")
class HostileNames(unittest.TestCase):
    """A dataset whose every category and video has a hostile name: no script
    runs, every chart is drawn, every link opens the report of its video."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        scene = f"{cls.work}/scene"
        backdrop("synth", scene, "--category", "baseline", "--frames", "20", "--first-scored", "11")
        cls.root = os.path.join(cls.work.encode(), b"root")
        for category, videos in HOSTILE.items():
            for video in videos:
                shutil.copytree(os.fsencode(scene), os.path.join(cls.root, category, video))
        cls.out = os.path.join(cls.work.encode(), b"out")
        done = subprocess.run([BACKDROP, "run", cls.root, "-o", cls.out, "-j", "4", "--no-preview", "-q"],
                              capture_output=True)
        assert done.returncode == 0, done.stderr.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def load(self, page, charts):
        shown, console = chromium(os.fsdecode(page), self.work, "--dump-dom")
        self.assertEqual(console, [], page)
        dom = Dom()
        dom.feed(shown)
        self.assertNotIn("data-canary", dom.body, page)
        self.assertEqual(dom.body.get("data-charts"), str(len(charts)), page)
        for chart in charts:
            self.assertEqual(dom.by_id[chart].get("data-drawn"), "yes", (page, chart))
        return dom

    def test_the_dataset_page_links_every_video_to_its_own_report(self):
        page = os.path.join(self.out, b"report.html")
        dom = self.load(page, ["f-per-category", "precision-recall"])
        base = "file://" + urllib.parse.quote(page)
        opened = set()
        for tag, attrs in dom.tags:
            if tag != "a":
                continue
            href = attrs["href"]
            self.assertNotIn(":", href)  # relative, no scheme
            url = urllib.parse.urlsplit(urllib.parse.urljoin(base, href))
            self.assertEqual((url.scheme, url.query, url.fragment), ("file", "", ""), href)
            target = urllib.parse.unquote_to_bytes(url.path)
            self.assertTrue(os.path.isfile(target), target)
            opened.add(os.path.relpath(target, self.out))
        expected = {os.path.join(c, v, b"report.html") for c, videos in HOSTILE.items() for v in videos}
        self.assertEqual(opened, expected)

    def test_each_video_page_draws_its_charts_and_runs_nothing_else(self):
        for category, videos in HOSTILE.items():
            for video in videos:
                page = os.path.join(self.out, category, video, b"report.html")
                self.load(page, ["fraction", "errors-per-frame", "f-per-frame", "precision-recall"])

    def test_names_that_are_not_utf8_are_kept_in_the_json(self):
        with open(os.path.join(self.out, b"metrics.json"), "rb") as f:
            summary = json.loads(f.read().decode("utf-8"))  # the file itself is UTF-8
        names = {(os.fsencode(v["category"]), os.fsencode(v["video"])) for v in summary["videos"]}
        self.assertEqual(names, {(c, v) for c, videos in HOSTILE.items() for v in videos})
        with open(os.path.join(self.out, b"caf\xe9", HOSTILE[b"caf\xe9"][0], b"curves.json"), "rb") as f:
            curves = json.loads(f.read().decode("utf-8"))
        self.assertTrue(os.fsencode(curves["video"]).endswith(b"/caf\xe9/" + HOSTILE[b"caf\xe9"][0]), curves["video"])


def frame_f(tp, fp, fn):
    return 2 * tp / (2 * tp + fp + fn) if 2 * tp + fp + fn else None


@unittest.skipIf(CHROMIUM is None, "no chromium")
class DigIn(unittest.TestCase):
    """A scored video's report used with the mouse: a click on a per-frame
    chart opens that frame's pictures and numbers, the strip and the buttons
    step through frames, the precision-recall chart opens zoomed to the curve
    and shows the whole square on request, the run's details are there."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        backdrop("synth", f"{cls.work}/scene", "--category", "shadow", "--frames", "60", "--first-scored", "31")
        cls.out = f"{cls.work}/out"
        backdrop("run", f"{cls.work}/scene", "-o", cls.out, "-t", "2", "-q")
        with open(f"{cls.out}/curves.json") as f:
            cls.curves = json.load(f)
        cls.browser = Browser()
        cls.browser.open(f"{cls.out}/report.html")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def tearDown(self):
        self.assertEqual(self.browser.messages(), [])

    def shown_frame(self):
        b = self.browser
        b.evaluate("Promise.all([...document.querySelectorAll('.frame-pictures img')].map(i => i.decode()))")
        frame = int(b.evaluate("document.getElementById('frame-view').dataset.frame"))
        pictures = b.evaluate("[...document.querySelectorAll('.frame-pictures img')].map(i => "
                              "[i.id, new URL(i.src).pathname, i.complete && i.naturalWidth > 0])")
        for kind in ("input", "truth", "mask", "errors"):
            self.assertIn([f"frame-{kind}", urllib.parse.quote(f"{self.out}/thumbnails/{frame:06d}-{kind}.jpg"), True],
                          pictures)
        return frame, b.evaluate("document.getElementById('frame-scores').textContent")

    def test_a_click_on_a_chart_opens_the_nearest_frame_with_its_numbers(self):
        b = self.browser
        scored = self.curves["scored_frames"]
        shown = sorted(int(n[:6]) for n in os.listdir(f"{self.out}/thumbnails") if n.endswith("-input.jpg"))
        self.assertEqual(shown, scored["frame"])  # 30 scored frames: every one has pictures
        for chart, frame in (("f-per-frame", 44), ("errors-per-frame", 52), ("fraction", 37)):
            x = b.evaluate(f"backdropCharts[{json.dumps(chart)}].scales.x.getPixelForValue({frame})")
            y = b.evaluate(f"backdropCharts[{json.dumps(chart)}].chartArea.top + 20")
            b.evaluate(f"document.getElementById({json.dumps(chart)}).scrollIntoView({{block: 'center'}})")
            left, top = b.evaluate(f"(() => {{ const r = document.getElementById({json.dumps(chart)})"
                                   f".getBoundingClientRect(); return [r.left, r.top]; }})()")
            b.click(left + x, top + y)
            opened, text = self.shown_frame()
            self.assertEqual(opened, frame, chart)
            k = scored["frame"].index(frame)
            f = frame_f(scored["tp"][k], scored["fp"][k], scored["fn"][k])
            self.assertIn(f"F-measure {f:.4f}, {scored['fp'][k]} false positives, {scored['fn'][k]} false negatives",
                          text)
        b.click_element("#frame-next")
        self.assertEqual(self.shown_frame()[0], 38)
        b.click_element("#frame-previous")
        b.click_element("#frame-previous")
        self.assertEqual(self.shown_frame()[0], 36)
        b.click_element("#frame-strip button[data-frame='58']")
        self.assertEqual(self.shown_frame()[0], 58)
        b.screenshot(os.path.join(ARTEFACTS, "report-frame.png"), "#frame-view")

    def test_the_curve_opens_zoomed_and_shows_the_square_on_request(self):
        b = self.browser
        axis = "(() => { const s = backdropCharts['precision-recall'].scales; return [s.x.min, s.y.min]; })()"
        x, y = b.evaluate(axis)
        recall = [r for r in b.evaluate("JSON.parse(document.getElementById('data').textContent).curve.recall")]
        self.assertGreater(x, 0)
        self.assertLessEqual(x, min(recall))  # from the lowest recall shown
        self.assertGreater(x, min(recall) - 0.1)
        self.assertGreater(y, 0)
        b.click_element("#precision-recall-full")
        self.assertEqual(b.evaluate(axis), [0, 0])
        b.screenshot(os.path.join(ARTEFACTS, "report-curve-full.png"), "#precision-recall")
        b.click_element("#precision-recall-full")
        self.assertEqual(b.evaluate(axis), [x, y])

    def test_every_per_frame_chart_spans_the_same_frames(self):
        spans = self.browser.evaluate("['fraction', 'errors-per-frame', 'f-per-frame'].map(c => "
                                      "[backdropCharts[c].scales.x.min, backdropCharts[c].scales.x.max])")
        self.assertEqual(spans, [[1, 60]] * 3)

    def test_the_run_details_say_how_the_results_were_made(self):
        rows = dict(self.browser.evaluate("[...document.querySelectorAll('#run tr')].map(r => "
                                          "[r.cells[0].textContent, r.cells[1].textContent])"))
        run = self.curves["run"]
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
            version = next(line.split()[2] for line in f if line.startswith("project(Backdrop VERSION"))
        self.assertEqual(rows["version"], f"backdrop {version}")
        self.assertEqual(rows["command"], f"backdrop run {self.work}/scene -o {self.out} -t 2 -q")
        self.assertEqual(rows["threads"], "2")
        self.assertEqual(rows["input"].split(": ")[1].split(", ", 1)[1], "60 frames of 160 x 120")
        self.assertEqual(rows["run time"], f"{run['seconds']:.1f} s, {60 / run['seconds']:.1f} frames a second")
        self.assertGreater(run["peak_memory_bytes"], 10e6)
        links = dict(self.browser.evaluate("[...document.querySelectorAll('#run a')].map(a => "
                                           "[a.closest('tr').cells[0].textContent, a.getAttribute('href')])"))
        self.assertEqual(links, {"masks": "./", "preview": "preview.mp4"})
        self.assertTrue(os.path.isfile(f"{self.out}/preview.mp4"))


@unittest.skipIf(CHROMIUM is None, "no chromium")
class Comparison(unittest.TestCase):
    """backdrop report OUT1 OUT2 ... -o CMP over our runs and an OpenCV
    baseline: every chart drawn, the numbers shown are those of each run's
    files, the settings that differ and no others, links to each report."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        w = cls.work
        for category in ("shadow", "baseline"):
            backdrop("synth", f"{w}/root/{category}/street", "--category", category, "--frames", "40",
                     "--first-scored", "21")
        backdrop("run", f"{w}/root/shadow/street", "-o", f"{w}/ours", "-q", "--no-preview")
        backdrop("run", f"{w}/root/shadow/street", "-o", f"{w}/no-shadows", "--no-shadows", "-q", "--no-preview")
        backdrop("baseline", f"{w}/root/shadow/street", "-o", f"{w}/mog2", "--method", "mog2", "-q")
        backdrop("report", f"{w}/ours", f"{w}/no-shadows", f"{w}/mog2", "-o", f"{w}/cmp")
        backdrop("run", f"{w}/root", "-o", f"{w}/ours-all", "-q", "--no-preview")
        backdrop("baseline", f"{w}/root", "-o", f"{w}/knn-all", "--method", "knn", "-q")
        backdrop("report", f"{w}/ours-all", f"{w}/knn-all", "-o", f"{w}/cmp-all")
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open(self, page, charts):
        b = self.browser
        b.open(page)
        self.assertEqual(b.messages(), [])
        self.assertEqual(b.evaluate("document.body.dataset.charts"), str(len(charts)))
        for chart in charts:
            self.assertEqual(b.evaluate(f"document.getElementById('{chart}').dataset.drawn"), "yes", chart)

    def cells(self, table):
        return self.browser.evaluate(f"[...document.querySelectorAll('#{table} td[data-value]')].map(c => "
                                     f"[c.dataset.value, c.textContent])")

    def assert_shown(self, cells, values):
        self.assertEqual(len(cells), len(values))
        for (full, text), value in zip(cells, values):
            self.assertEqual(text, "-" if value is None else f"{value:.4f}")
            if value is not None:
                self.assertEqual(float(full), value)

    def load(self, path):
        with open(path) as f:
            return json.load(f)

    def test_videos_side_by_side(self):
        w, b = self.work, self.browser
        self.open(f"{w}/cmp/report.html", ["compare-curves", "compare-f", "compare-fraction"])
        b.screenshot(os.path.join(ARTEFACTS, "report-comparison.png"))
        runs = ["ours", "no-shadows", "mog2"]
        shown = self.cells("runs")
        for i, run in enumerate(runs):
            metrics = self.load(f"{w}/{run}/metrics.json")["metrics"]
            self.assert_shown(shown[8 * i:8 * i + 7], [metrics[m] for m in METRICS])
        differ = b.evaluate("[...document.querySelectorAll('#settings-that-differ tr')].slice(1).map(r => "
                            "[...r.cells].map(c => c.textContent))")
        self.assertEqual(differ, [["--method", "backdrop", "backdrop", "mog2 (OpenCV, at its defaults)"],
                                  ["--shadows", "on", "off", "-"]])
        links = b.evaluate("[...document.querySelectorAll('#runs a')].map(a => a.href)")
        self.assertEqual([urllib.parse.unquote(urllib.parse.urlsplit(l).path) for l in links],
                         [os.path.realpath(f"{w}/{run}/report.html") for run in runs])
        # F per frame: each run's line is the F of its frames in curves.json.
        lines = b.evaluate("backdropCharts['compare-f'].data.datasets.map(d => [d.label, d.data.map(p => [p.x, p.y])])")
        for (label, points), run in zip(lines, runs):
            scored = self.load(f"{w}/{run}/curves.json")["scored_frames"]
            self.assertEqual(label, run)
            self.assertEqual(points, [[t, frame_f(tp, fp, fn)] for t, tp, fp, fn in
                                      zip(scored["frame"], scored["tp"], scored["fp"], scored["fn"])])
        # Every run's masks on the curve chart; the curve of the runs that have a map.
        labels = b.evaluate("backdropCharts['compare-curves'].data.datasets.map(d => d.label)")
        for run in runs:
            self.assertIn(f"{run}: the masks written", labels)
        self.assertIn("ours", labels)
        self.assertNotIn("mog2", labels)

    def test_datasets_side_by_side(self):
        w, b = self.work, self.browser
        self.open(f"{w}/cmp-all/report.html", ["compare-curves", "compare-categories"])
        b.screenshot(os.path.join(ARTEFACTS, "report-comparison-dataset.png"))
        summaries = [self.load(f"{w}/{run}/metrics.json") for run in ("ours-all", "knn-all")]
        expected = []
        for category in ("baseline", "shadow"):
            videos = [self.load(f"{w}/{run}/{category}/street/metrics.json") for run in ("ours-all", "knn-all")]
            expected += [v["metrics"]["F-measure"] for v in videos]
            expected += [s["categories"][category]["F-measure"] for s in summaries]
        self.assert_shown(self.cells("f-by-video"), expected)
        bars = b.evaluate("backdropCharts['compare-categories'].data.datasets.map(d => d.data)")
        self.assertEqual(bars, [[s["categories"][c]["F-measure"] for c in ("baseline", "shadow")] for s in summaries])


class ReportRefusals(unittest.TestCase):
    def test_a_folder_without_results_is_refused(self):
        with tempfile.TemporaryDirectory() as empty:
            done = subprocess.run([BACKDROP, "report", empty], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn(f"{empty} holds no results of backdrop run to report on", done.stderr)
            self.assertFalse(os.path.exists(os.path.join(empty, "report.html")))
            with open(os.path.join(empty, "curves.json"), "w") as f:
                f.write('{"map_bins": 256}')
            done = subprocess.run([BACKDROP, "report", empty], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("curves.json", done.stderr)

    def test_a_comparison_needs_like_results_and_a_folder(self):
        with tempfile.TemporaryDirectory() as work:
            backdrop("synth", f"{work}/root/baseline/street", "--category", "baseline", "--frames", "20",
                     "--first-scored", "11")
            backdrop("run", f"{work}/root/baseline/street", "-o", f"{work}/video", "-q", "--no-preview")
            backdrop("run", f"{work}/root", "-o", f"{work}/dataset", "-q", "--no-preview")
            for args, message in (
                    ([f"{work}/video", f"{work}/dataset"], "need -o CMP"),
                    ([f"{work}/video", f"{work}/dataset", "-o", f"{work}/cmp"],
                     f"{work}/dataset holds a dataset's results, {work}/video a video's: compare like with like"),
                    ([f"{work}/video", "-o", f"{work}/cmp"], "a comparison needs the output folders of two runs"),
                    ([f"{work}/video", f"{work}/root", "-o", f"{work}/cmp"],
                     f"{work}/root holds no results of backdrop run to compare")):
                done = subprocess.run([BACKDROP, "report", *args], capture_output=True, text=True)
                self.assertEqual(done.returncode, 1, args)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(f"{work}/cmp/report.html"))

    def test_a_failed_rerun_leaves_no_report_of_the_earlier_run(self):
        with tempfile.TemporaryDirectory() as work:
            backdrop("synth", f"{work}/scene", "--category", "baseline", "--frames", "20", "--first-scored", "11")
            backdrop("run", f"{work}/scene", "-o", f"{work}/out", "--no-preview", "-q")
            self.assertTrue(os.path.isfile(f"{work}/out/report.html"))
            done = subprocess.run([BACKDROP, "run", f"{work}/scene", "-o", f"{work}/out", "--force", "--train", "50"],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("too few to train on 50", done.stderr)
            for name in ("report.html", "curves.json"):
                self.assertFalse(os.path.exists(f"{work}/out/{name}"), name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
