// Draws the report's charts from the JSON in #data and runs its frame view;
// the page's text and tables are already in the HTML. Each chart drawn marks
// its canvas data-drawn="yes" and the body counts them in data-charts.
'use strict';

const colours = { blue: '#2f6fde', red: '#d64545', orange: '#e8833a', green: '#2f9e6e', grey: '#9aa5b1' };
// Runs side by side on a comparison page.
const palette = ['#2f6fde', '#d64545', '#2f9e6e', '#e8833a', '#8e5cd9', '#1f9bb3', '#b5652a', '#616e7c'];
const grid = { color: '#eef0f3' };
const legend = { labels: { boxWidth: 12, boxHeight: 12 } };
const charts = {};
window.backdropCharts = charts;

function draw(id, config) {
  const canvas = document.getElementById(id);
  if (!canvas) return null;
  charts[id] = new Chart(canvas, config);
  canvas.dataset.drawn = 'yes';
  return charts[id];
}
function series(label, xs, ys, colour, extra) {
  return Object.assign({ label: label, data: xs.map((x, i) => ({ x: x, y: ys[i] })), borderColor: colour,
                         backgroundColor: colour, borderWidth: 1.5, pointRadius: 0, spanGaps: false }, extra || {});
}
function linear(title, more) {
  return Object.assign({ type: 'linear', title: { display: true, text: title }, grid: grid }, more || {});
}
function lines(id, sets, range, yTitle, yMore, onClick) {
  return draw(id, { type: 'line', data: { datasets: sets },
    options: { parsing: false, onClick: onClick, interaction: { mode: 'nearest', axis: 'x', intersect: false },
               scales: { x: linear('frame', range), y: linear(yTitle, Object.assign({ beginAtZero: true }, yMore)) },
               plugins: { legend: legend } } });
}

// A click on a per-frame chart opens that frame when its pictures are there.
function openFrameOnClick(event, elements, chart) {
  if (!window.backdropFrames) return;
  window.backdropFrames.openNearest(Math.round(chart.scales.x.getValueForPixel(event.x)));
}

// Every per-frame chart spans the same frames, so they line up.
function drawPerFrame(data) {
  const range = data.frames && data.frames.length ? { min: data.frames[0], max: data.frames[data.frames.length - 1] } : {};
  if (data.frames)
    lines('fraction', [series('foreground fraction of the mask', data.frames, data.fraction, colours.blue,
                              { fill: true, backgroundColor: 'rgba(47,111,222,0.12)' })],
          range, 'share of pixels', {}, openFrameOnClick);
  if (data.scored) {
    const s = data.scored;
    lines('errors-per-frame', [series('false positives', s.frame, s.fp, colours.red),
                               series('false negatives', s.frame, s.fn, colours.orange)],
          range, 'pixels', {}, openFrameOnClick);
    lines('f-per-frame', [series('F-measure', s.frame, s.f, colours.green)], range, 'F-measure', { min: 0, max: 1 },
          openFrameOnClick);
  }
}

// The precision-recall chart opens on the part of the square the curve
// occupies; the button beside it shows the whole square.
function zoomOf(points) {
  let x = 1, y = 1;
  for (const p of points) { x = Math.min(x, p.x); y = Math.min(y, p.y); }
  const down = v => Math.max(0, Math.floor(v * 20 - 0.5) / 20);
  return { x: down(x), y: down(y) };
}
function precisionRecall(id, sets, zoomPoints) {
  const zoom = zoomOf(zoomPoints);
  const chart = draw(id, { type: 'scatter', data: { datasets: sets },
    options: { parsing: false, scales: { x: linear('recall', { min: zoom.x, max: 1 }),
                                         y: linear('precision', { min: zoom.y, max: 1 }) },
      plugins: { legend: { labels: { boxWidth: 12, boxHeight: 12, filter: item => !item.text.startsWith('below ') } },
                 tooltip: { callbacks: { label: item => {
                   const t = item.dataset.thresholds;
                   return (t ? 'threshold ' + t[item.dataIndex] : item.dataset.label) + ': recall ' +
                          item.parsed.x.toFixed(3) + ', precision ' + item.parsed.y.toFixed(3);
                 } } } } } });
  const button = document.getElementById(id + '-full');
  if (!chart || !button) return;
  button.addEventListener('click', () => {
    const full = button.getAttribute('aria-pressed') !== 'true';
    button.setAttribute('aria-pressed', String(full));
    button.textContent = full ? 'zoom to the curve' : 'show the full curve';
    chart.options.scales.x.min = full ? 0 : zoom.x;
    chart.options.scales.y.min = full ? 0 : zoom.y;
    chart.update();
  });
}
// A curve's line (and dashed below its lowest step), and the points the zoom
// keeps: all but the tail where recall barely grows and precision falls to
// the share of foreground, from the lowest recall shown.
function curveSets(c, label, colour) {
  const points = c.recall.map((r, i) => ({ x: r, y: c.precision[i] }));
  const sets = [{ label: label, data: points, thresholds: c.threshold, showLine: true, borderColor: colour,
                  backgroundColor: colour, borderWidth: 2, pointRadius: 0 }];
  if (c.recall.length && c.recall[0] > 0)
    sets.push({ label: 'below the lowest step: ' + label, showLine: true, borderDash: [5, 4], borderColor: colour,
                backgroundColor: colour, borderWidth: 1, pointRadius: 0,
                data: [{ x: 0, y: c.precision[0] }, { x: c.recall[0], y: c.precision[0] }] });
  const top = Math.max(...points.map(p => p.x));
  const body = points.filter(p => p.x <= top - 0.02);
  const zoom = (body.length ? body : points).concat([{ x: Math.min(...points.map(p => p.x)), y: 1 }]);
  return { sets: sets, zoom: zoom };
}
function marker(label, x, y, style, colour) {
  return { label: label, data: [{ x: x, y: y }], pointRadius: 6, pointStyle: style, backgroundColor: colour,
           borderColor: '#fff', borderWidth: 2 };
}
function known(point) { return point && point.recall !== null && point.precision !== null; }

function drawCurve(data) {
  if (!data.curve) return;
  const c = data.curve;
  const curve = curveSets(c, 'background map below the threshold', colours.blue);
  if (known(c.at)) {
    curve.sets.push(marker('threshold ' + c.at.threshold, c.at.recall, c.at.precision, 'circle', colours.red));
    curve.zoom.push({ x: c.at.recall, y: c.at.precision });
  }
  if (known(data.mask)) {
    curve.sets.push(marker('the masks written (after post-processing)', data.mask.recall, data.mask.precision,
                           'rectRot', colours.green));
    curve.zoom.push({ x: data.mask.recall, y: data.mask.precision });
  }
  precisionRecall('precision-recall', curve.sets, curve.zoom);
}

function drawCategories(data) {
  if (!data.categories) return;
  draw('f-per-category', { type: 'bar', data: { labels: data.categories.map(c => c.name),
      datasets: [{ label: 'F-measure', data: data.categories.map(c => c.f), backgroundColor: colours.blue }] },
    options: { scales: { y: { min: 0, max: 1 } }, plugins: { legend: { display: false } } } });
}

// The frame view: the pictures of one frame, a strip of every frame with
// pictures, previous and next; a click on a per-frame chart lands here.
function thumbnailName(t, frame, kind) {
  return t.folder + '/' + String(frame).padStart(6, '0') + '-' + kind + '.jpg';
}
function frameScores(data, frame) {
  const parts = [];
  const at = data.frames ? data.frames.indexOf(frame) : -1;
  if (at >= 0 && data.fraction[at] !== null) parts.push('foreground ' + (100 * data.fraction[at]).toFixed(2) + ' %');
  const s = data.scored;
  const k = s ? s.frame.indexOf(frame) : -1;
  if (k >= 0) {
    parts.push('F-measure ' + (s.f[k] === null ? '-' : s.f[k].toFixed(4)));
    parts.push(s.fp[k] + ' false positives');
    parts.push(s.fn[k] + ' false negatives');
  }
  return parts.join(', ');
}
function stripButton(t, frame, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'thumb';
  button.dataset.frame = String(frame);
  button.title = 'frame ' + frame;
  const img = document.createElement('img');
  img.alt = 'frame ' + frame;
  img.src = thumbnailName(t, frame, 'input');
  button.appendChild(img);
  button.addEventListener('click', onClick);
  return button;
}
function setUpFrameView(data) {
  const view = document.getElementById('frame-view');
  if (!data.thumbnails || !view) return;
  const t = data.thumbnails;
  let current = -1;
  const strip = document.getElementById('frame-strip');
  const buttons = t.frames.map((frame, i) => strip.appendChild(stripButton(t, frame, () => open(i))));
  function open(i) {
    if (i < 0 || i >= t.frames.length) return;
    current = i;
    const frame = t.frames[i];
    document.getElementById('frame-number').textContent = String(frame);
    document.getElementById('frame-scores').textContent = frameScores(data, frame);
    for (const kind of ['input', 'truth', 'mask', 'errors']) {
      const img = document.getElementById('frame-' + kind);
      if (!img) continue;
      const has = kind === 'input' || kind === 'mask' || t.truth[i];
      img.style.visibility = has ? 'visible' : 'hidden';
      if (has) img.src = thumbnailName(t, frame, kind);
    }
    buttons.forEach((b, k) => b.classList.toggle('current', k === i));
    buttons[i].scrollIntoView({ block: 'nearest', inline: 'center' });
    view.dataset.frame = String(frame);
  }
  document.getElementById('frame-previous').addEventListener('click', () => open(current - 1));
  document.getElementById('frame-next').addEventListener('click', () => open(current + 1));
  window.backdropFrames = { openNearest: frame => {
    let best = 0;
    t.frames.forEach((f, i) => { if (Math.abs(f - frame) < Math.abs(t.frames[best] - frame)) best = i; });
    open(best);
    view.scrollIntoView({ block: 'start' });
  } };
  open(0);
}

// A comparison of runs: each run in its colour in every chart.
function drawComparison(data) {
  if (!data.comparison) return;
  const runs = data.comparison.runs;
  const colour = i => palette[i % palette.length];
  const curves = [], zoom = [];
  runs.forEach((r, i) => {
    if (known(r.mask)) {
      curves.push(marker(r.label + ': the masks written', r.mask.recall, r.mask.precision, 'rectRot', colour(i)));
      zoom.push({ x: r.mask.recall, y: r.mask.precision });
    }
    if (!r.curve) return;
    const c = curveSets(r.curve, r.label, colour(i));
    curves.push(...c.sets);
    zoom.push(...c.zoom);
  });
  if (curves.length) precisionRecall('compare-curves', curves, zoom);
  const videos = runs.filter(r => r.frame);
  if (videos.length) {
    const all = [].concat(...videos.map(r => r.fraction.frame));
    const range = { min: Math.min(...all), max: Math.max(...all) };
    const perRun = pick => runs.map((r, i) => r.frame ? series(r.label, pick(r).x, pick(r).y, colour(i)) : null)
                               .filter(d => d);
    lines('compare-f', perRun(r => ({ x: r.frame, y: r.f })), range, 'F-measure', { min: 0, max: 1 });
    lines('compare-fraction', perRun(r => ({ x: r.fraction.frame, y: r.fraction.value })), range, 'share of pixels', {});
  }
  const c = data.comparison.categories;
  if (c)
    draw('compare-categories', { type: 'bar', data: { labels: c.names,
        datasets: runs.map((r, i) => ({ label: r.label, data: c.f[i], backgroundColor: colour(i) })) },
      options: { scales: { y: { min: 0, max: 1, title: { display: true, text: 'F-measure' } } },
                 plugins: { legend: legend } } });
}

function drawReport() {
  const shown = document.getElementById('errors');
  window.addEventListener('error', e => { shown.textContent += 'error: ' + e.message + '\n'; });
  const data = JSON.parse(document.getElementById('data').textContent);
  Chart.defaults.animation = false;
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.color = '#52606d';
  Chart.defaults.maintainAspectRatio = false;
  drawPerFrame(data);
  drawCurve(data);
  drawCategories(data);
  setUpFrameView(data);
  drawComparison(data);
  document.body.dataset.charts = String(Object.keys(charts).length);
}

drawReport();
