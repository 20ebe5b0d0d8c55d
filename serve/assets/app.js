// gdop explorer: the map follows the hand. The page asks the server for the
// visible view at the screen's resolution (float32 form of /api/map),
// resamples it onto the Web Mercator screen row by row, and redraws as a
// station is dragged; at most one request is in flight, the latest wins.
// When the satellites move, a slider picks the epoch of the scenario's
// window (t_utc of every request) and a plot shows the target's ellipse over
// the window. The view, the epoch and the clicked target live in the URL's
// fragment (#map=ZOOM/LAT/LON&t=ISO-8601&target=LAT/LON), so that a link
// opens the same picture.
'use strict';

// window.gdopState is read by the browser tests.
const state = window.gdopState = {
  scenario: null, points: null, map: null, mapsDrawn: 0, requests: 0,
  followMs: [], movedAt: 0, tUtc: null, window: null, timeline: null, timelinesDrawn: 0,
  timelineSeq: 0, ellipse: null, ellipseClicks: 0, ellipseDone: 0, errors: [], busy: false,
  pending: false, dirty: false, dragging: false, scale: null,
  // The colour levels of the whole window (fixed scale), its request count.
  fixedScale: null, fixedSeq: 0, fixedDone: 0, playing: false, refusedKey: null,
  // What the page last wrote into the fragment, and what it wants restored.
  fragment: '', wanted: null,
};

const map = L.map('map', { zoomAnimation: false, worldCopyJump: false, minZoom: 1, zoomSnap: 0.25 });
map.createPane('coast').style.zIndex = 450;
map.createPane('grid').style.zIndex = 460;
map.createPane('marks').style.zIndex = 620;
map.createPane('ellipse').style.zIndex = 610;
map.createPane('fix').style.zIndex = 630;  // a located file's places, over the markers
L.control.scale({ imperial: false, position: 'bottomleft', maxWidth: 160 }).addTo(map);

// The legend lives on the map, so that it stays in sight while the panel
// scrolls or is folded away.
const Legend = L.Control.extend({
  options: { position: 'bottomright' },
  onAdd() {
    const div = L.DomUtil.create('div', 'gdop-legend');
    div.id = 'colorbar';
    L.DomEvent.disableClickPropagation(div);
    L.DomEvent.disableScrollPropagation(div);
    return div;
  },
});
new Legend().addTo(map);

// ---------------------------------------------------------------- colours
// The PNG's palette: dark blue (small error) to yellow, five stops.
const STOPS = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
function palette(t) {
  t = Math.min(1, Math.max(0, t)) * (STOPS.length - 1);
  const k = Math.min(STOPS.length - 2, Math.floor(t)), f = t - k;
  return STOPS[k].map((c, i) => Math.round(c + f * (STOPS[k + 1][i] - c)));
}

function niceStep(range, n) {
  const raw = range / n, p = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 2.5, 5, 10]) if (raw <= m * p) return m * p;
  return 10 * p;
}

// Levels in km as the PNG chooses them: from the smallest value to the 95th
// percentile, logarithmic (1, 1.5, 2, 3, 5, 7 per decade) over a decade.
function levelsOf(values) {
  const f = [];
  for (let k = 0; k < values.length; k++) if (Number.isFinite(values[k])) f.push(values[k] / 1000);
  let lo = 0, hi = 1;
  if (f.length) {
    f.sort((a, b) => a - b);
    lo = f[0];
    hi = f[Math.floor(0.95 * (f.length - 1))];
    if (!(hi > lo)) hi = lo + (lo > 0 ? lo * 0.1 : 1);
  }
  const log = lo > 0 && hi / lo > 10, levels = [];
  if (log) {
    const seq = [1, 1.5, 2, 3, 5, 7];
    let p = Math.pow(10, Math.floor(Math.log10(lo)));
    if (p > lo) p /= 10;
    let k = seq.length - 1;
    while (k > 0 && seq[k] * p > lo) --k;
    for (let guard = 0; guard < 200; guard++) {
      levels.push(seq[k] * p);
      if (levels[levels.length - 1] >= hi) break;
      if (++k === seq.length) { k = 0; p *= 10; }
    }
  } else {
    const step = niceStep(hi - lo, 10), first = Math.floor(lo / step) * step;
    let last = Math.ceil(hi / step) * step;
    if (last <= first) last = first + step;
    for (let k = 0; first + k * step <= last + step * 1e-9; k++) levels.push(first + k * step);
  }
  return { levels, log };
}

function bandColours(levels) {
  const n = levels.length - 1, out = [];
  for (let k = 0; k < n; k++) out.push(palette(n > 1 ? k / (n - 1) : 0));
  return out;
}

// ------------------------------------------------------------- GDOP layer
// A canvas over the whole map, redrawn when the view changes.
const CanvasLayer = L.Layer.extend({
  initialize(pane, cls, draw, opacity) { this._pane = pane; this._cls = cls; this._draw = draw; this._opacity = opacity; },
  onAdd(m) {
    this._canvas = L.DomUtil.create('canvas', this._cls);
    this._canvas.style.pointerEvents = 'none';
    this._canvas.style.opacity = String(this._opacity);
    m.getPane(this._pane).appendChild(this._canvas);
    m.on('moveend zoomend resize', this.redraw, this);
    this.redraw();
  },
  onRemove(m) {
    L.DomUtil.remove(this._canvas);
    m.off('moveend zoomend resize', this.redraw, this);
  },
  redraw() {
    const m = this._map; if (!m) return;
    const size = m.getSize(), c = this._canvas;
    L.DomUtil.setPosition(c, m.containerPointToLayerPoint([0, 0]));
    c.width = size.x; c.height = size.y;
    this._draw(m, c.getContext('2d'), size);
  },
});

// The field: each screen pixel takes its nearest node. Longitude is linear
// in x, latitude follows the Mercator projection of each row.
function drawField(m, g, size) {
  const d = state.map; if (!d || !d.nLat || !d.nLon || !state.scale) return;
  const img = g.createImageData(size.x, size.y), px = img.data;
  const { levels } = state.scale, colours = bandColours(levels);
  const lat0 = d.lat[0], lon0 = d.lon[0];
  const dLat = d.nLat > 1 ? d.lat[1] - d.lat[0] : 1, dLon = d.nLon > 1 ? d.lon[1] - d.lon[0] : 1;
  const col = new Int32Array(size.x), row = new Int32Array(size.y);
  for (let x = 0; x < size.x; x++) {
    const j = Math.round((m.containerPointToLatLng([x + 0.5, 0]).lng - lon0) / dLon);
    col[x] = j >= 0 && j < d.nLon ? j : -1;
  }
  for (let y = 0; y < size.y; y++) {
    const i = Math.round((m.containerPointToLatLng([0, y + 0.5]).lat - lat0) / dLat);
    row[y] = i >= 0 && i < d.nLat ? i : -1;
  }
  for (let y = 0; y < size.y; y++) {
    if (row[y] < 0) continue;
    const base = row[y] * d.nLon;
    for (let x = 0; x < size.x; x++) {
      if (col[x] < 0) continue;
      const k = base + col[x], o = 4 * (y * size.x + x), v = d.gdop[k];
      if (d.mask[k] !== 0 || !Number.isFinite(v)) {
        // Masked: hatched grey where a satellite is below the horizon,
        // dark grey where no fix is possible.
        const hatch = ((x + y) & 7) < 2;
        const c = d.mask[k] === 1 ? (hatch ? 90 : 170) : 60;
        px[o] = px[o + 1] = px[o + 2] = c; px[o + 3] = 200;
        continue;
      }
      // The band of the value; above the top level, the top band.
      const km = v / 1000;
      let b = 0;
      while (b < levels.length - 2 && km >= levels[b + 1]) b++;
      const cc = colours[b];
      px[o] = cc[0]; px[o + 1] = cc[1]; px[o + 2] = cc[2]; px[o + 3] = 255;
    }
  }
  if (document.getElementById('show-gdop').checked) g.putImageData(img, 0, 0);
  // Contours are drawn when the hand rests: they cost more than the field.
  if (document.getElementById('show-contours').checked && !moving()) drawContours(m, g, d, levels);
}

// Contour lines by marching squares over the nodes. Labels sit along each
// line, a label's width apart from any other and LABEL_SPACING_PX from the
// last of its own level, so that they neither run together where lines
// converge nor cluster at one edge, at any zoom.
const LABEL_SPACING_PX = 220;
function drawContours(m, g, d, levels) {
  g.strokeStyle = 'rgba(30,30,30,0.8)'; g.lineWidth = 1;
  g.font = '11px sans-serif';
  const size = m.getSize(), placed = [];
  const stride = Math.max(1, Math.ceil(Math.max(d.nLat, d.nLon) / 400));
  for (const lvl of levels.slice(1, -1)) {
    const text = fmtKm(lvl), tw = g.measureText(text).width;
    const own = [];
    g.beginPath();
    contourSegments(d, lvl * 1000, stride, (p, q) => {
      const a = m.latLngToContainerPoint(p), b = m.latLngToContainerPoint(q);
      g.moveTo(a.x, a.y); g.lineTo(b.x, b.y);
      const x = (a.x + b.x) / 2, y = (a.y + b.y) / 2;
      if (x < tw + 8 || y < 14 || x > size.x - tw - 8 || y > size.y - 14) return;
      if (own.some((o) => Math.hypot(o.x - x, o.y - y) < LABEL_SPACING_PX)) return;
      if (placed.some((o) => Math.abs(o.x - x) < (o.w + tw) / 2 + 6 && Math.abs(o.y - y) < 16)) return;
      const label = { x, y, w: tw, text, angle: Math.atan2(b.y - a.y, b.x - a.x) };
      own.push(label); placed.push(label);
    });
    g.stroke();
  }
  // Upright text along the line, with a light halo over the field.
  g.textAlign = 'center'; g.textBaseline = 'middle'; g.lineJoin = 'round';
  for (const l of placed) {
    let a = l.angle;
    if (a > Math.PI / 2) a -= Math.PI; else if (a < -Math.PI / 2) a += Math.PI;
    g.save(); g.translate(l.x, l.y); g.rotate(a);
    g.strokeStyle = 'rgba(255,255,255,0.85)'; g.lineWidth = 3; g.strokeText(l.text, 0, 0);
    g.fillStyle = '#000'; g.fillText(l.text, 0, 0);
    g.restore();
  }
  state.contourLabels = placed.map((l) => ({ x: l.x, y: l.y, w: l.w, text: l.text }));
}

// contourSegments -- calls seg([lat, lon], [lat, lon]) for each piece of
// the level z (m) in each cell of stride x stride nodes with four values.
function contourSegments(d, z, stride, seg) {
  for (let i = 0; i + stride < d.nLat; i += stride) {
    for (let j = 0; j + stride < d.nLon; j += stride) {
      const a = d.gdop[i * d.nLon + j], b = d.gdop[i * d.nLon + j + stride];
      const c = d.gdop[(i + stride) * d.nLon + j + stride], e = d.gdop[(i + stride) * d.nLon + j];
      if (!(Number.isFinite(a) && Number.isFinite(b) && Number.isFinite(c) && Number.isFinite(e))) continue;
      const la = d.lat[i], lb = d.lat[i + stride], oa = d.lon[j], ob = d.lon[j + stride];
      const cross = [];
      const edge = (v1, v2, p1, p2) => {
        if ((v1 < z) !== (v2 < z)) { const t = (z - v1) / (v2 - v1); cross.push([p1[0] + t * (p2[0] - p1[0]), p1[1] + t * (p2[1] - p1[1])]); }
      };
      edge(a, b, [la, oa], [la, ob]); edge(b, c, [la, ob], [lb, ob]);
      edge(c, e, [lb, ob], [lb, oa]); edge(e, a, [lb, oa], [la, oa]);
      for (let k = 0; k + 1 < cross.length; k += 2) seg(cross[k], cross[k + 1]);
    }
  }
}
const gdopLayer = new CanvasLayer('overlayPane', 'gdop-layer', drawField, 0.8).addTo(map);

// ------------------------------------------------------------- graticule
// Meridians and parallels at a round spacing giving a handful of lines,
// labelled at the top and left edges.
const GRID_STEPS_DEG = [0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 20, 30, 45, 60, 90];
function gridStep(spanDeg, lines) {
  return GRID_STEPS_DEG.find((s) => spanDeg / s <= lines) || 90;
}
function fmtDeg(v, step, pos, neg) {
  const dec = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  const a = Math.abs(v) < 1e-9 ? 0 : v;
  const h = a > 0 ? pos : a < 0 ? neg : '';
  return `${Math.abs(a).toFixed(dec)}°${h}`;
}
function drawGraticule(m, g, size) {
  const b = m.getBounds(), south = Math.max(-85, b.getSouth()), north = Math.min(85, b.getNorth());
  const west = b.getWest(), east = b.getEast();
  const sLon = gridStep(east - west, Math.max(3, size.x / 140)), sLat = gridStep(north - south, Math.max(3, size.y / 110));
  g.strokeStyle = 'rgba(255,255,255,0.55)'; g.lineWidth = 1; g.setLineDash([4, 3]);
  g.font = '11px sans-serif'; g.textBaseline = 'top'; g.lineJoin = 'round';
  const labels = [];
  g.beginPath();
  for (let lon = Math.ceil(west / sLon) * sLon; lon <= east; lon += sLon) {
    const x = Math.round(m.latLngToContainerPoint([0, lon]).x) + 0.5;
    g.moveTo(x, 0); g.lineTo(x, size.y);
    const wrapped = ((lon + 540) % 360) - 180;
    if (x > 60) labels.push([fmtDeg(wrapped, sLon, 'E', 'W'), x + 3, 3]);
  }
  for (let lat = Math.ceil(south / sLat) * sLat; lat <= north; lat += sLat) {
    const y = Math.round(m.latLngToContainerPoint([lat, west]).y) + 0.5;
    g.moveTo(0, y); g.lineTo(size.x, y);
    if (y > 80 && y < size.y - 40) labels.push([fmtDeg(lat, sLat, 'N', 'S'), 3, y + 2]);
  }
  g.stroke(); g.setLineDash([]);
  for (const [t, x, y] of labels) halo(g, t, x, y);
  state.graticule = { lonStepDeg: sLon, latStepDeg: sLat, labels: labels.map((l) => l[0]) };
}
function halo(g, text, x, y) {
  g.strokeStyle = 'rgba(255,255,255,0.9)'; g.lineWidth = 3; g.strokeText(text, x, y);
  g.fillStyle = '#111'; g.fillText(text, x, y);
}
const gridLayer = new CanvasLayer('grid', 'gdop-grid', drawGraticule, 1).addTo(map);

// ------------------------------------------------------------ map names
// Each satellite's name beside the marker of its sub-point or, where the
// sub-point lies outside the view, beside an arrow at the map's edge where
// the line from the view's centre towards the sub-point leaves the view;
// the stations', the reference's and the target's names beside their
// markers. Arrows and names are placed one at a time where they cover
// nothing already there: the legend and the map's other controls, the
// panel's button, the markers, each other. A name pushed away from
// its point is joined to it by a thin line; a name with no free place is
// left out (the marker keeps it as its title). The layer stays put on the
// screen while the map pans under it, and is placed again on every move.
const SVG_NS = 'http://www.w3.org/2000/svg';
const satLayer = L.DomUtil.create('div', 'gdop-sat-layer', map.getContainer());
const satSvg = satLayer.appendChild(document.createElementNS(SVG_NS, 'svg'));
const EDGE_INSET_PX = 14, ARROW_HALF_PX = 11, GAP_PX = 3;

// Boxes {l, t, r, b} (px, the map's container frame) of what the names and
// arrows keep clear of, each grown by pad px.
function satObstacles(box) {
  const out = [];
  const add = (el, pad) => {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const o = { l: r.left - box.left - pad, t: r.top - box.top - pad, r: r.right - box.left + pad, b: r.bottom - box.top + pad };
    if (o.r > 0 && o.b > 0 && o.l < box.width && o.t < box.height) out.push(o);
  };
  const c = map.getContainer();
  for (const el of c.querySelectorAll('.leaflet-control')) add(el, 4);
  for (const el of c.querySelectorAll('.leaflet-marks-pane .leaflet-marker-icon')) add(el, 1);
  for (const el of c.querySelectorAll('.leaflet-tooltip-pane .leaflet-tooltip')) add(el, 2);
  const toggle = document.getElementById('panel-toggle');
  if (toggle) add(toggle, 4);
  return out;
}
function hits(a, list) { return list.some((o) => a.l < o.r && o.l < a.r && a.t < o.b && o.t < a.b); }

// The arrow's place (px) for a sub-point q off the view of size: on the
// inset edge along the ray from the centre, slid along the edge off any
// box of blocked, nearest first.
function arrowPlace(q, size, blocked) {
  const e = EDGE_INSET_PX, cx = size.x / 2, cy = size.y / 2, dx = q.x - cx, dy = q.y - cy;
  const tx = dx > 0 ? (size.x - e - cx) / dx : dx < 0 ? (e - cx) / dx : Infinity;
  const ty = dy > 0 ? (size.y - e - cy) / dy : dy < 0 ? (e - cy) / dy : Infinity;
  const t = Math.min(tx, ty), p0 = { x: cx + t * dx, y: cy + t * dy };
  const clamp = (p) => ({ x: Math.min(size.x - e, Math.max(e, p.x)), y: Math.min(size.y - e, Math.max(e, p.y)) });
  const boxOf = (p) => ({ l: p.x - ARROW_HALF_PX, t: p.y - ARROW_HALF_PX, r: p.x + ARROW_HALF_PX, b: p.y + ARROW_HALF_PX });
  const far = (p) => Math.hypot(p.x - p0.x, p.y - p0.y);
  const open = [clamp(p0)], seen = new Set();
  for (let guard = 0; guard < 64 && open.length; guard++) {
    open.sort((a, b) => far(a) - far(b));
    const p = open.shift(), id = `${Math.round(p.x)},${Math.round(p.y)}`;
    if (seen.has(id)) continue;
    seen.add(id);
    const b = boxOf(p), in_ = blocked.filter((o) => hits(b, [o]));
    if (!in_.length) return p;
    const h = ARROW_HALF_PX + 1;
    for (const o of in_) {
      open.push(clamp({ x: o.l - h, y: p.y }), clamp({ x: o.r + h, y: p.y }),
                clamp({ x: p.x, y: o.t - h }), clamp({ x: p.x, y: o.b + h }));
    }
  }
  return null;
}

// Top-left corners (px) to try for a w x h name at the anchor a, nearest
// first: beside it (inwards first for an arrow on an edge), then stacked
// row by row away from it.
function nameCandidates(a, w, h, edge) {
  const d = edge ? ARROW_HALF_PX + GAP_PX : 10;
  const side = {
    right: [a.x + d, a.y - h / 2], left: [a.x - d - w, a.y - h / 2],
    above: [a.x - w / 2, a.y - d - h], below: [a.x - w / 2, a.y + d],
  };
  const order = { bottom: ['above', 'right', 'left'], top: ['below', 'right', 'left'],
                  left: ['right', 'above', 'below'], right: ['left', 'above', 'below'] }[edge] ||
                ['right', 'left', 'above', 'below'];
  const rows = edge === 'bottom' ? [-1] : edge === 'top' ? [1] : [-1, 1], out = [];
  for (let k = 0; k <= 24; k++) {
    for (const sgn of k ? rows : [0]) {
      for (const name of order) out.push([side[name][0], side[name][1] + sgn * k * (h + 2)]);
    }
  }
  return out;
}

// Which edge of the view of size the arrow at p sits on.
function edgeOf(p, size) {
  const d = { left: p.x, right: size.x - p.x, top: p.y, bottom: size.y - p.y };
  return Object.keys(d).reduce((a, b) => (d[b] < d[a] ? b : a));
}

// The satellite s's anchor (px): its sub-point where in view, else its
// arrow, drawn and added to blocked; null when no place is free.
function satAnchor(s, size, blocked) {
  const q = map.latLngToContainerPoint([s.lat_deg, s.lon_deg]);
  if (q.x >= 0 && q.y >= 0 && q.x <= size.x && q.y <= size.y) return { x: q.x, y: q.y, edge: null };
  const p = arrowPlace(q, size, blocked);
  if (!p) return null;
  const angle = Math.atan2(q.y - p.y, q.x - p.x) * 180 / Math.PI;
  const path = satSvg.appendChild(document.createElementNS(SVG_NS, 'path'));
  path.setAttribute('d', 'M9,0 L-5,-6 L-5,6 Z');
  path.setAttribute('class', 'gdop-sat-edge');
  path.setAttribute('transform', `translate(${p.x.toFixed(1)} ${p.y.toFixed(1)}) rotate(${angle.toFixed(2)})`);
  path.dataset.key = s.key;
  blocked.push({ l: p.x - ARROW_HALF_PX, t: p.y - ARROW_HALF_PX, r: p.x + ARROW_HALF_PX, b: p.y + ARROW_HALF_PX });
  return { x: p.x, y: p.y, edge: edgeOf(p, size), angle };
}

// The name text (class cls, of the point key) placed at the first free
// candidate around the anchor a; returns its box {x, y, w, h} (px) or null
// when it is left out.
function placeName(key, text, cls, a, size, blocked) {
  const el = L.DomUtil.create('div', cls, satLayer);
  el.dataset.key = key;
  el.textContent = text;
  const w = el.offsetWidth, h = el.offsetHeight, m = 4;
  for (const [cx, cy] of nameCandidates(a, w, h, a.edge)) {
    const x = Math.round(Math.min(size.x - m - w, Math.max(m, cx))), y = Math.round(Math.min(size.y - m - h, Math.max(m, cy)));
    const b = { l: x, t: y, r: x + w, b: y + h };
    if (hits(b, blocked)) continue;
    el.style.left = `${x}px`; el.style.top = `${y}px`;
    blocked.push({ l: x - GAP_PX, t: y - GAP_PX, r: x + w + GAP_PX, b: y + h + GAP_PX });
    // Pushed away from its point: a line from the point to the nearest of the box.
    const nx = Math.min(x + w, Math.max(x, a.x)), ny = Math.min(y + h, Math.max(y, a.y));
    if (Math.hypot(nx - a.x, ny - a.y) > (a.edge ? ARROW_HALF_PX : 8) + 12) {
      const line = satSvg.appendChild(document.createElementNS(SVG_NS, 'line'));
      line.setAttribute('class', 'gdop-sat-leader');
      for (const [k, v] of [['x1', a.x], ['y1', a.y], ['x2', nx], ['y2', ny]]) line.setAttribute(k, v.toFixed(1));
    }
    return { x, y, w, h };
  }
  el.remove();
  return null;
}

// Arrows first (the names keep clear of every arrow), then the names of
// the points on the ground, then the satellites'.
function placeNames() {
  const size = map.getSize(), box = map.getContainer().getBoundingClientRect();
  const sats = (state.points && state.points.satellites) || [];
  satSvg.setAttribute('width', size.x); satSvg.setAttribute('height', size.y);
  satSvg.replaceChildren();
  for (const el of satLayer.querySelectorAll('.gdop-sat-name, .gdop-point-name')) el.remove();
  const blocked = satObstacles(box);
  const anchors = sats.map((s) => satAnchor(s, size, blocked));
  for (const n of state.named || []) {
    const q = map.latLngToContainerPoint(n.marker.getLatLng());
    if (q.x < 0 || q.y < 0 || q.x > size.x || q.y > size.y) continue;
    placeName(n.key, n.name, 'gdop-point-name', { x: q.x, y: q.y, edge: null }, size, blocked);
  }
  state.offscreen = [];
  state.satLabels = [];
  sats.forEach((s, i) => {
    const a = anchors[i], name = s.name || s.key;
    if (a && a.edge) state.offscreen.push({ key: s.key, x: a.x, y: a.y, angleDeg: a.angle });
    const text = a && a.edge ? `${name} (${fmtDeg(s.lat_deg, 0.1, 'N', 'S')}, ${fmtDeg(s.lon_deg, 0.1, 'E', 'W')})` : name;
    const b = a && placeName(s.key, text, 'gdop-sat-name', a, size, blocked);
    state.satLabels.push({ key: s.key, shown: !!b, offscreen: !a || !!a.edge, ...(b || {}) });
  });
}
map.on('move resize viewreset zoomend moveend', placeNames);

function fmtKm(km) { return (+km.toPrecision(3)).toString(); }

function drawColourBar() {
  const { levels, log } = state.scale, colours = bandColours(levels);
  const el = document.getElementById('colorbar');
  const fixed = state.scale === state.fixedScale ? ', fixed over the window' : '';
  let html = `<div class="title">GDOP (km${log ? ', logarithmic scale' : ''}${fixed})</div>`;
  for (let k = levels.length - 2; k >= 0; k--) {
    const c = colours[k];
    html += `<div class="row"><span class="sw" style="background:rgb(${c.join(',')})"></span>` +
            `${fmtKm(levels[k])} – ${fmtKm(levels[k + 1])}${k === levels.length - 2 ? ' and above' : ''}</div>`;
  }
  html += '<div class="row"><span class="sw" style="background:repeating-linear-gradient(45deg,#5a5a5a 0 2px,#aaa 2px 8px)"></span>satellite below the horizon</div>';
  html += '<div class="row"><span class="sw" style="background:#3c3c3c"></span>no fix</div>';
  el.innerHTML = html;
  placeNames();  // the legend's box may have changed
}

// Whether the hand is moving something (a marker, the time slider): the map
// is then drawn coarser, with steady colours and without contours.
function moving() { return state.dragging || state.sliding; }

// ------------------------------------------------------------------- API
async function api(path, opts) {
  const r = await fetch(path, opts);
  if (!r.ok) {
    let msg = r.status + ' ' + r.statusText;
    try { msg = (await r.json()).error; } catch (e) { /* not JSON */ }
    const err = new Error(msg); err.status = r.status; throw err;
  }
  return r;
}

// parseMap: a binary view (docs/serve.md). The page asks for GDOPMAP2,
// where a node without a value is the NaN 0x7fc00000 | status: its bits
// are read as integers, since a NaN read as a number may lose its payload.
// The arrays are views of the answer's own bytes (every offset is a
// multiple of 8), not copies of them.
function parseMap(buf) {
  const dv = new DataView(buf);
  const magic = String.fromCharCode(...new Uint8Array(buf, 0, 8));
  if (magic !== 'GDOPMAP1' && magic !== 'GDOPMAP2') throw new Error('not a map answer');
  const nLat = dv.getUint32(8, true), nLon = dv.getUint32(12, true), n = nLat * nLon;
  let o = 16;
  const lat = new Float64Array(buf, o, nLat); o += 8 * nLat;
  const lon = new Float64Array(buf, o, nLon); o += 8 * nLon;
  const gdop = new Float32Array(buf, o, n);
  if (magic === 'GDOPMAP1') return { nLat, nLon, lat, lon, gdop, mask: new Uint8Array(buf, o + 4 * n, n) };
  const bits = new Uint32Array(buf, o, n), mask = new Uint8Array(n);
  for (let k = 0; k < n; k++) {
    if ((bits[k] & 0xffffff00) === 0x7fc00000) mask[k] = bits[k] & 0xff;
  }
  return { nLat, nLon, lat, lon, gdop, mask };
}

// The visible view at the screen's resolution (coarser while dragging).
function viewQuery(factorOverride) {
  const b = map.getBounds(), size = map.getSize();
  const latMin = Math.max(-85, b.getSouth()), latMax = Math.min(85, b.getNorth());
  let lonMin = b.getWest(), lonMax = b.getEast();
  if (lonMax - lonMin > 360) { lonMin = -180; lonMax = 180; }
  const factor = factorOverride || (moving() ? 3 : 1.5);
  let step = Math.max((lonMax - lonMin) / size.x, (latMax - latMin) / size.y) * factor;
  step = +step.toPrecision(3);
  const q = (x) => (+x.toFixed(6)).toString();
  return `lat_min=${q(latMin)}&lat_max=${q(latMax)}&lon_min=${q(lonMin)}&lon_max=${q(lonMax)}&step=${step}`;
}

// refresh: send a changed scenario, then fetch and draw the view. Calls made
// while one is running collapse into one more run.
async function refresh() {
  if (state.busy) { state.pending = true; return; }
  state.busy = true;
  try {
    do {
      state.pending = false;
      if (state.dirty && !(await sendScenario())) continue;
      await drawView();
    } while (state.pending);
  } catch (e) {
    setStatus('map: ' + e.message);
  } finally {
    state.busy = false;
  }
}

// The edited scenario to the server; false when it was refused.
async function sendScenario() {
  state.dirty = false;
  try {
    await api('api/scenario', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(state.scenario) });
  } catch (e) { showRefusal(e.message); return false; }
  showRefusal('');
  // Markers, the timeline and the fixed scale are rebuilt from the server's
  // answers, but not under the hand.
  if (!state.dragging) {
    await loadPoints(); loadTimeline(); fixedScaleSoon();
    if (state.fixFile) locate(state.fixFile.name, state.fixFile.text);
  }
  return true;
}

async function drawView() {
  state.requests++;
  // The oldest move this map shows, for the time from the hand to the screen.
  const movedAt = state.movedAt;
  state.movedAt = 0;
  const q = viewQuery() + timeQuery();
  const r = await api('api/map?' + q + '&format=f32nan');
  state.map = parseMap(await r.arrayBuffer());
  state.mapQuery = q;
  // While dragging, the colours keep their levels (a steady picture, and
  // no sort of the values per frame); they are chosen again on release.
  if (fixedScaleOn() && state.fixedScale) state.scale = state.fixedScale;
  else if (!moving() || !state.scale || state.scale === state.fixedScale) state.scale = levelsOf(state.map.gdop);
  gdopLayer.redraw();
  drawColourBar();
  state.mapsDrawn++;
  if (movedAt) state.followMs.push(performance.now() - movedAt);
  // The satellites' markers at the slider's epoch.
  if (state.pointsStale && !state.dragging) { state.pointsStale = false; await loadPoints(); }
  setStatus(gridText(state.map));
}

// "0.25° grid, 101 x 161 points"; below a tenth of a degree the spacing in
// km too, north-south and east-west at the view's middle latitude.
function gridText(d) {
  const step = d.nLat > 1 ? d.lat[1] - d.lat[0] : d.nLon > 1 ? d.lon[1] - d.lon[0] : 0;
  const deg = `${+step.toPrecision(3)}°`;
  let grid = `${deg} grid`;
  if (step > 0 && step < 0.1) {
    const mid = d.lat[d.nLat >> 1] * Math.PI / 180, ns = step * 111.2, ew = ns * Math.cos(mid);
    grid = `${deg} (${+ns.toPrecision(2)} × ${+ew.toPrecision(2)} km) grid`;
  }
  return `${grid}, ${d.nLat} x ${d.nLon} points`;
}

function setStatus(t) { document.getElementById('status').textContent = t; }

// A refused scenario: the message at the top of the form and beside the
// field it names (marked), or beside the field last edited.
function showRefusal(msg) {
  document.getElementById('error').textContent = msg;
  for (const el of document.querySelectorAll('#form .field-error')) el.remove();
  for (const el of document.querySelectorAll('#form input.refused')) {
    el.classList.remove('refused'); el.removeAttribute('aria-invalid');
  }
  state.refusedKey = null;
  if (!msg) return;
  const named = (msg.match(/key '([^']+)'/) || [])[1];
  let inputs = named ? fieldsOf(named) : [];
  if (!inputs.length && state.lastEdited) inputs = [state.lastEdited];
  if (!inputs.length) return;
  state.refusedKey = inputs[0].dataset.path;
  for (const el of inputs) { el.classList.add('refused'); el.setAttribute('aria-invalid', 'true'); }
  const note = document.createElement('div');
  note.className = 'field-error'; note.setAttribute('role', 'alert');
  note.textContent = msg;
  inputs[0].closest('label').after(note);
}
// The inputs of a scenario key: the value's own, or each element of a list.
function fieldsOf(key) {
  return Array.from(document.querySelectorAll('#form input[data-path]'))
    .filter((el) => el.dataset.path === key || el.dataset.path.startsWith(key + '['));
}

// ---------------------------------------------------------------- markers
const marks = L.layerGroup().addTo(map);
let ellipseLayer = null;

function icon(cls) { return L.divIcon({ className: cls, iconSize: [12, 12] }); }

async function loadPoints() {
  state.points = await (await api('api/points' + timeQuery('?'))).json();
  // The window may have changed with the scenario: the slider follows, and
  // the markers are asked for again at the slider's epoch.
  if (setupTime()) state.points = await (await api('api/points' + timeQuery('?'))).json();
  marks.clearLayers();
  const p = state.points;
  // The names are placed by placeNames, the satellites' with their arrows.
  state.named = [];
  const add = (pt, cls, draggable, named = true) => {
    const mk = L.marker([pt.lat_deg, pt.lon_deg], { icon: icon(cls), draggable, pane: 'marks', title: pt.name || pt.key });
    if (named) state.named.push({ key: pt.key, name: pt.name || pt.key, marker: mk });
    if (draggable) {
      mk.on('dragstart', () => { state.dragging = true; });
      mk.on('drag', () => { placeNames(); moved(pt.key, mk.getLatLng()); });
      mk.on('dragend', () => { state.dragging = false; moved(pt.key, mk.getLatLng()); });
    }
    mk.addTo(marks);
    const el = mk.getElement();
    if (el) el.dataset.key = pt.key;
  };
  for (const s of p.stations) add(s, 'gdop-station', true);
  for (const s of p.satellites) add(s, 'gdop-sat', false, false);
  if (p.reference) add(p.reference, 'gdop-ref', true);
  if (p.target) add({ ...p.target, key: 'target', name: p.target.name || 'target' }, 'gdop-target', false);
  gridLayer.redraw();
  placeNames();
}

// A dragged station or reference: its place in the scenario, then a redraw.
function moved(key, ll) {
  const t = state.scenario[key]; if (!t) return;
  t.lon_deg = +ll.lng.toFixed(6); t.lat_deg = +ll.lat.toFixed(6);
  state.dirty = true;
  if (!state.movedAt) state.movedAt = performance.now();
  syncForm();
  refresh();
}

map.on('mousemove', (e) => {
  const d = state.map, el = document.getElementById('cursor');
  if (!d) return;
  const i = Math.round((e.latlng.lat - d.lat[0]) / (d.nLat > 1 ? d.lat[1] - d.lat[0] : 1));
  const j = Math.round((e.latlng.lng - d.lon[0]) / (d.nLon > 1 ? d.lon[1] - d.lon[0] : 1));
  const where = `lon ${e.latlng.lng.toFixed(3)}°, lat ${e.latlng.lat.toFixed(3)}°`;
  if (i < 0 || j < 0 || i >= d.nLat || j >= d.nLon) { el.textContent = where; return; }
  const k = i * d.nLon + j, v = d.gdop[k];
  el.textContent = `${where}: ` + (d.mask[k] === 1 ? 'satellite below the horizon'
    : d.mask[k] === 2 || !Number.isFinite(v) ? 'no fix' : `GDOP ${(v / 1000).toPrecision(4)} km`);
});

// A click puts the ellipse there; only the latest click's answer is shown.
map.on('click', (e) => {
  fetchEllipse(+e.latlng.lng.toFixed(6), +e.latlng.lat.toFixed(6), true);
});

async function fetchEllipse(lon, lat, newTarget) {
  const seq = ++state.ellipseClicks;
  try {
    const r = await api(`api/ellipse?lon_deg=${lon}&lat_deg=${lat}` + timeQuery());
    const f = await r.json();
    if (seq === state.ellipseClicks) {
      showEllipse(f);
      if (newTarget) loadTimeline();
      writeFragment();
    }
  } catch (err) { setStatus('ellipse: ' + err.message); }
  if (seq === state.ellipseClicks) state.ellipseDone = seq;
}
function km(m) { return `${(m / 1000).toPrecision(4)} km`; }

function showEllipse(f) {
  const was = state.ellipse && state.ellipse.properties;
  if (!was || was.lon_deg !== f.properties.lon_deg || was.lat_deg !== f.properties.lat_deg) clearSimulation();
  state.ellipse = f;
  drawEllipse();
  const p = f.properties, set = (id, t) => { document.getElementById(id).textContent = t; };
  document.getElementById('ellipse').hidden = false;
  set('ell-at', `lon ${p.lon_deg}°, lat ${p.lat_deg}°`);
  set('ell-probability', String(p.probability));
  if (p.status !== 'value') {
    for (const id of ['ell-semi-major', 'ell-semi-minor', 'ell-orientation', 'ell-gdop', 'ell-cep50']) set(id, p.status);
    return;
  }
  set('ell-semi-major', km(p.semi_major_m));
  set('ell-semi-minor', km(p.semi_minor_m));
  set('ell-orientation', `${p.orientation_deg.toFixed(2)}° from north`);
  set('ell-gdop', km(p.gdop_m));
  set('ell-cep50', km(p.cep50_m));
}

// The ellipse at its true size, a marker at its centre, and where it is
// smaller on screen than ELLIPSE_MIN_PX across, the same shape enlarged
// about its centre to that size, dashed (not to scale).
const ELLIPSE_MIN_PX = 16;
function drawEllipse() {
  if (ellipseLayer) map.removeLayer(ellipseLayer);
  ellipseLayer = null;
  const f = state.ellipse; if (!f) return;
  const p = f.properties, centre = [p.lat_deg, p.lon_deg];
  ellipseLayer = L.layerGroup().addTo(map);
  L.circleMarker(centre, { pane: 'ellipse', radius: 3, color: '#e00', weight: 1, fillColor: '#e00', fillOpacity: 1, interactive: false }).addTo(ellipseLayer);
  if (!f.geometry) return;
  const opts = { pane: 'ellipse', color: '#e00', weight: 2, fill: false, interactive: false };
  L.geoJSON(f, { style: opts }).addTo(ellipseLayer);
  // Unrounded pixels of the current zoom (the layer points are rounded).
  const z = map.getZoom(), c = map.project(centre, z);
  const ring = f.geometry.coordinates[0].map(([lon, lat]) => map.project([lat, lon], z));
  const across = 2 * Math.max(...ring.map((q) => q.distanceTo(c)));
  state.ellipseScreenPx = across;
  if (!(across < ELLIPSE_MIN_PX)) return;
  const k = ELLIPSE_MIN_PX / Math.max(across, 1e-6);
  const big = ring.map((q) => map.unproject(c.add(q.subtract(c).multiplyBy(k)), z));
  L.polygon(big, { ...opts, weight: 1.5, dashArray: '3 2' }).addTo(ellipseLayer);
}
map.on('zoomend', drawEllipse);

// "Simulate here": the engine's trials at the ellipse's place and epoch,
// each fix a dot over the predicted ellipse, and how they scatter against it.
const SIM_TRIALS = 500;
let simLayer = null;
function clearSimulation() {
  if (simLayer) map.removeLayer(simLayer);
  simLayer = null; state.simulation = null;
  document.getElementById('sim-info').textContent = '';
}
document.getElementById('sim-run').addEventListener('click', async () => {
  if (!state.ellipse) return;
  const p = state.ellipse.properties, info = document.getElementById('sim-info');
  info.textContent = 'simulating…';
  try {
    const r = await (await api(`api/simulate?lon_deg=${p.lon_deg}&lat_deg=${p.lat_deg}&trials=${SIM_TRIALS}` + timeQuery())).json();
    clearSimulation();
    state.simulation = r;
    const dots = L.canvas({ pane: 'ellipse' });
    simLayer = L.layerGroup(r.fixes_deg.map(([lon, lat]) => L.circleMarker([lat, lon],
      { renderer: dots, radius: 1.5, weight: 0, fillColor: '#000', fillOpacity: 0.7, interactive: false }))).addTo(map);
    info.textContent = `${r.trials} trials${r.failed ? ` (${r.failed} without a fix)` : ''}: ` +
      `rms ${km(r.rms_m)} = ${r.ratio.toFixed(2)} × sqrt(trace P); ` +
      `${(100 * r.inside95).toFixed(1)} % inside the 95 % ellipse`;
  } catch (e) { info.textContent = 'simulate: ' + e.message; }
});

// ------------------------------------------------------ measurement files
// A measurement file (CSV, as gdop locate reads it) dropped on the map or
// chosen with the button is located by the server with the scenario as
// edited: each place its geodesic ellipse and a marker, the best one drawn
// strongest, and the result in words. It is located again when the scenario
// changes; a refused file shows the reader's message (file, line, column).
const LOCATE_MAX_BYTES = 1 << 20;  // the server's limit of a request body
const FIX_COLOUR = '#d000d0', FIX_MAX_ZOOM = 12;
let fixLayer = null;
state.locateSeq = 0; state.locateDone = 0; state.fix = null; state.fixFile = null;

function fmtLatLon(lat, lon) {
  return `${Math.abs(lat).toFixed(2)} ${lat < 0 ? 'S' : 'N'} ${Math.abs(lon).toFixed(2)} ${lon < 0 ? 'W' : 'E'}`;
}
function fmtAxes(s) {
  return `${(s.semi_major_m / 1000).toPrecision(3)} x ${(s.semi_minor_m / 1000).toPrecision(3)} km`;
}
// "2 fixes from 3 epochs; best at 48.92 N 2.35 E, 95 % ellipse 22.7 x 12.3 km, consistent"
function fixText(r) {
  const n = r.solutions.length, epochs = `${r.epochs} epoch${r.epochs === 1 ? '' : 's'}`;
  if (!n) return `no place explains the measurements (${epochs})`;
  const b = r.solutions[0];
  const verdict = r.consistent ? 'consistent'
    : `not consistent (chi-square ${b.chi2.toPrecision(3)} above ${r.chi2_limit.toPrecision(3)})`;
  return `${n} fix${n === 1 ? '' : 'es'} from ${epochs}; best at ${fmtLatLon(b.lat_deg, b.lon_deg)}, ` +
    `${Math.round(100 * r.probability)} % ellipse ${fmtAxes(b)}, ${verdict}`;
}
function clearFix() {
  if (fixLayer) map.removeLayer(fixLayer);
  fixLayer = null;
}
// fit: bring the places into view, close enough to see their ellipses (a
// new file); otherwise the view stays where the reader put it.
function drawFix(fit) {
  clearFix();
  const r = state.fix; if (!r || !r.solutions.length) return;
  fixLayer = L.layerGroup().addTo(map);
  const bounds = L.latLngBounds([]);
  for (const s of r.solutions) {
    const best = s.rank === 1, centre = [s.lat_deg, s.lon_deg];
    const ring = s.outline_deg.map(([lon, lat]) => [lat, lon]);
    if (ring.length)
      L.polygon(ring, { pane: 'fix', className: 'gdop-fix', color: FIX_COLOUR, weight: best ? 2.5 : 1.5,
                        dashArray: best ? null : '4 3', fillOpacity: 0.08, interactive: false }).addTo(fixLayer);
    L.circleMarker(centre, { pane: 'fix', className: 'gdop-fix-marker', radius: best ? 5 : 4, color: '#000',
                             weight: 1, fillColor: FIX_COLOUR, fillOpacity: 1 })
      .bindTooltip(`fix ${s.rank}: ${fmtLatLon(s.lat_deg, s.lon_deg)}, ${fmtAxes(s)}, chi-square ${s.chi2.toPrecision(3)}`)
      .addTo(fixLayer);
    bounds.extend(centre);
    for (const q of ring) bounds.extend(q);
  }
  // The places and their ellipses a fifth or so of the view.
  if (fit) map.fitBounds(bounds.pad(1.5), { maxZoom: FIX_MAX_ZOOM });
}
async function locate(name, text, fit) {
  const seq = ++state.locateSeq;
  const info = document.getElementById('locate-info'), error = document.getElementById('locate-error');
  info.textContent = `locating ${name}…`;
  error.textContent = '';
  try {
    const r = await (await api('api/locate?name=' + encodeURIComponent(name),
      { method: 'POST', headers: { 'Content-Type': 'text/csv' }, body: text })).json();
    if (seq !== state.locateSeq) return;
    state.fix = r;
    drawFix(fit);
    info.textContent = `${name}: ${fixText(r)}`;
  } catch (e) {
    if (seq !== state.locateSeq) return;
    state.fix = null;
    clearFix();
    info.textContent = '';
    error.textContent = e.message;
  } finally {
    if (seq === state.locateSeq) state.locateDone = seq;
  }
}
async function locateFile(file) {
  if (!file) return;
  if (file.size > LOCATE_MAX_BYTES) {
    state.fixFile = null;
    document.getElementById('locate-error').textContent =
      `${file.name}: ${file.size} bytes; a measurement file of at most ${LOCATE_MAX_BYTES} bytes is located`;
    return;
  }
  let text;
  try { text = await file.text(); } catch (e) {
    document.getElementById('locate-error').textContent = `${file.name}: cannot read (${e.message})`;
    return;
  }
  state.fixFile = { name: file.name, text };
  await locate(file.name, text, true);
}
const filePicker = document.getElementById('locate-file');
document.getElementById('locate-pick').addEventListener('click', () => filePicker.click());
filePicker.addEventListener('change', () => {
  locateFile(filePicker.files[0]);
  filePicker.value = '';  // the same file chosen again is located again
});
// A file dropped anywhere but the map would be opened by the browser in
// place of the page.
for (const kind of ['dragover', 'drop']) window.addEventListener(kind, (e) => e.preventDefault());
const mapBox = document.getElementById('map');
mapBox.addEventListener('dragover', (e) => {
  e.preventDefault();
  e.dataTransfer.dropEffect = 'copy';
  mapBox.classList.add('drop-target');
});
mapBox.addEventListener('dragleave', () => mapBox.classList.remove('drop-target'));
mapBox.addEventListener('drop', (e) => {
  e.preventDefault();
  e.stopPropagation();
  mapBox.classList.remove('drop-target');
  const file = e.dataTransfer.files[0];
  if (file) locateFile(file);
  else document.getElementById('locate-error').textContent = 'drop a measurement file (.csv) to locate it';
});

// The ellipse as the tool's GeoJSON file, written by its writer.
document.getElementById('ell-download').addEventListener('click', () => {
  if (!state.ellipse) return;
  const p = state.ellipse.properties;
  download(`api/ellipse.geojson?lon_deg=${p.lon_deg}&lat_deg=${p.lat_deg}&probability=${p.probability}` + timeQuery(),
           'gdop-ellipse.geojson');
});
// The view at the screen's full resolution, written by the tool's GeoTIFF writer.
document.getElementById('tif-download').addEventListener('click', () => {
  download('api/map.tif?' + viewQuery(1) + timeQuery(), 'gdop-view.tif');
});
// The scenario as edited, as a TOML file the tool reads.
document.getElementById('toml-download').addEventListener('click', () => {
  download('api/scenario?format=toml', 'gdop-scenario.toml');
});
function download(href, name) {
  const a = document.createElement('a');
  a.href = href; a.download = name; a.click();
}
for (const id of ['show-gdop', 'show-contours'])
  document.getElementById(id).addEventListener('change', () => gdopLayer.redraw());

// -------------------------------------------------------------- fragment
// #map=ZOOM/LAT/LON as OpenStreetMap writes it, &t= the slider's epoch,
// &target=LAT/LON the clicked place. Written as the view, the epoch or the
// target change (replacing the history entry), read on load and when the
// fragment is edited.
function fragmentText() {
  const c = map.getCenter(), z = map.getZoom();
  const dec = Math.max(2, Math.ceil(Math.log10(Math.pow(2, z) * 360 / 1000)) + 2);
  let s = `map=${+z.toFixed(2)}/${c.lat.toFixed(dec)}/${c.lng.toFixed(dec)}`;
  if (state.tUtc) s += `&t=${state.tUtc}`;
  if (state.ellipse) {
    const p = state.ellipse.properties;
    s += `&target=${p.lat_deg}/${p.lon_deg}`;
  }
  return '#' + s;
}
function writeFragment() {
  if (!state.started) return;
  const f = fragmentText();
  if (f === location.hash) return;
  state.fragment = f;
  history.replaceState(null, '', f);
}
// The fragment's view, epoch (ms since 1970) and target; null parts absent
// or malformed.
function parseFragment(hash) {
  const out = { view: null, t: null, target: null };
  for (const part of hash.replace(/^#/, '').split('&')) {
    const [key, value = ''] = part.split('=');
    const v = decodeURIComponent(value), nums = v.split('/').map(Number);
    if (key === 'map' && nums.length === 3 && nums.every(Number.isFinite) && Math.abs(nums[1]) <= 90)
      out.view = { zoom: nums[0], lat: nums[1], lon: nums[2] };
    else if (key === 't' && Number.isFinite(Date.parse(v))) out.t = v;
    else if (key === 'target' && nums.length === 2 && nums.every(Number.isFinite) && Math.abs(nums[0]) <= 90)
      out.target = { lat: nums[0], lon: nums[1] };
  }
  return out;
}
// A fragment edited by hand (or a link opened in this tab): follow it.
window.addEventListener('hashchange', () => {
  if (location.hash === state.fragment) return;
  const f = parseFragment(location.hash);
  if (f.view) map.setView([f.view.lat, f.view.lon], f.view.zoom);
  if (f.t && state.window) { setSlider(nearestEpoch(f.t)); }
  if (f.target) fetchEllipse(f.target.lon, f.target.lat, true);
});
map.on('moveend', writeFragment);

// ------------------------------------------------------------------ time
// The query's epoch: the slider's, when the satellites move. sep starts it.
function timeQuery(sep) {
  return state.tUtc ? (sep || '&') + 't_utc=' + encodeURIComponent(state.tUtc) : '';
}

// The index of the window's epoch nearest t (ISO 8601).
function nearestEpoch(t) {
  const want = Date.parse(t);
  let k = 0;
  for (let i = 1; i < state.window.length; i++)
    if (Math.abs(Date.parse(state.window[i]) - want) < Math.abs(Date.parse(state.window[k]) - want)) k = i;
  return k;
}

// setupTime -- the slider over the window of state.points.time. Returns
// whether the slider's epoch changed.
function setupTime() {
  const t = state.points && state.points.time, sec = document.getElementById('time');
  const slider = document.getElementById('time-slider');
  if (!t || !t.window_utc.length) {
    sec.hidden = true;
    document.getElementById('fixed-scale-row').hidden = true;
    const had = state.tUtc !== null;
    state.window = null; state.tUtc = null; state.timeline = null; state.fixedScale = null;
    return had;
  }
  sec.hidden = false;
  document.getElementById('fixed-scale-row').hidden = false;
  if (state.window && state.window.join() === t.window_utc.join()) return false;
  state.window = t.window_utc;
  // The epoch of the window nearest the one asked for (the link's), else
  // the slider's, else the scenario's.
  const k = nearestEpoch(state.wanted || state.tUtc || t.epoch_utc);
  state.wanted = null;
  slider.max = String(state.window.length - 1);
  slider.value = String(k);
  const was = state.tUtc;
  state.tUtc = state.window[k];
  document.getElementById('time-label').textContent = state.tUtc;
  return was !== state.tUtc;
}

// While the slider's thumb is held the maps are quick ones; on release, the
// full one.
const slider = document.getElementById('time-slider');
slider.addEventListener('pointerdown', () => { state.sliding = true; });
window.addEventListener('pointerup', () => {
  if (!state.sliding) return;
  state.sliding = false;
  refresh();
});
slider.addEventListener('input', (e) => {
  if (!state.window) return;
  state.tUtc = state.window[+e.target.value];
  document.getElementById('time-label').textContent = state.tUtc;
  if (!state.movedAt) state.movedAt = performance.now();
  state.pointsStale = true;
  refresh();
  if (state.ellipse) fetchEllipse(state.ellipse.properties.lon_deg, state.ellipse.properties.lat_deg, false);
  drawTimeline();
  writeFragment();
});
function setSlider(k) {
  const n = state.window ? state.window.length : 0;
  k = Math.min(n - 1, Math.max(0, k));
  if (k === +slider.value) return false;
  slider.value = String(k);
  slider.dispatchEvent(new Event('input'));
  return true;
}

// Play: one epoch on each PLAY_MS, or when the last map is drawn if that
// takes longer; stops at the window's end. The step buttons move one epoch.
const PLAY_MS = 250;
function play(on) {
  state.playing = on;
  const b = document.getElementById('play');
  b.textContent = on ? '⏸' : '▶';
  b.title = on ? 'pause' : 'play';
  b.setAttribute('aria-label', b.title);
  if (on) {
    if (+slider.value >= +slider.max) setSlider(0);
    setTimeout(playTick, PLAY_MS);
  }
}
function playTick() {
  if (!state.playing) return;
  if (state.busy) { setTimeout(playTick, 20); return; }
  if (!setSlider(+slider.value + 1) || +slider.value >= +slider.max) { play(false); return; }
  setTimeout(playTick, PLAY_MS);
}
document.getElementById('play').addEventListener('click', () => play(!state.playing));
document.getElementById('step-back').addEventListener('click', () => { play(false); setSlider(+slider.value - 1); });
document.getElementById('step-forward').addEventListener('click', () => { play(false); setSlider(+slider.value + 1); });

// The fixed colour scale: the levels of the values over the scenario's
// area at every epoch of the window (at most FIXED_EPOCHS of them, evenly
// spread), on a coarse grid, computed once per scenario. One colour then
// means one GDOP at every epoch.
const FIXED_EPOCHS = 145, FIXED_NODES = 48;
function fixedScaleOn() { return state.window && document.getElementById('fixed-scale').checked; }
let fixedTimer = 0;
function fixedScaleSoon() { clearTimeout(fixedTimer); fixedTimer = setTimeout(computeFixedScale, 300); }
async function computeFixedScale() {
  const seq = ++state.fixedSeq;
  if (!state.window) return;
  const a = state.points.area, b = map.getBounds();
  const box = a ? [a.lat_min, a.lat_max, a.lon_min, a.lon_max]
    : [Math.max(-85, b.getSouth()), Math.min(85, b.getNorth()), b.getWest(), b.getEast()];
  const step = +(Math.max(box[1] - box[0], box[3] - box[2]) / FIXED_NODES).toPrecision(3);
  const area = `lat_min=${box[0]}&lat_max=${box[1]}&lon_min=${box[2]}&lon_max=${box[3]}&step=${step}`;
  const n = Math.min(FIXED_EPOCHS, state.window.length), epochs = [];
  for (let k = 0; k < n; k++) epochs.push(state.window[Math.round(k * (state.window.length - 1) / Math.max(1, n - 1))]);
  const values = [];
  let next = 0;
  const worker = async () => {
    while (next < epochs.length && seq === state.fixedSeq) {
      const t = epochs[next++];
      const m = parseMap(await (await api(`api/map?${area}&format=f32nan&t_utc=${encodeURIComponent(t)}`)).arrayBuffer());
      for (const v of m.gdop) if (Number.isFinite(v)) values.push(v);
    }
  };
  try { await Promise.all([worker(), worker(), worker(), worker()]); } catch (e) { setStatus('fixed scale: ' + e.message); return; }
  if (seq !== state.fixedSeq) return;
  state.fixedScale = levelsOf(values);
  state.fixedDone = seq;
  if (fixedScaleOn()) applyScale(state.fixedScale);
}
function applyScale(scale) {
  state.scale = scale;
  gdopLayer.redraw();
  drawColourBar();
}
document.getElementById('fixed-scale').addEventListener('change', () => {
  if (fixedScaleOn() && state.fixedScale) applyScale(state.fixedScale);
  else if (state.map) applyScale(levelsOf(state.map.gdop));
});

// The target's ellipse over the window: the clicked place, else the
// scenario's target. Only the latest answer is drawn.
async function loadTimeline() {
  if (!state.window) return;
  const p = state.ellipse ? state.ellipse.properties : state.points.target;
  if (!p) return;
  const seq = ++state.timelineSeq;
  const prob = state.ellipse ? `&probability=${p.probability}` : '';
  try {
    const r = await api(`api/timeline?lon_deg=${p.lon_deg}&lat_deg=${p.lat_deg}` + prob);
    const tl = await r.json();
    if (seq !== state.timelineSeq) return;
    state.timeline = tl;
    document.getElementById('timeline-info').textContent = '';
  } catch (e) {
    if (seq !== state.timelineSeq) return;
    state.timeline = null;
    document.getElementById('timeline-info').textContent = 'timeline: ' + e.message;
  }
  drawTimeline();
}

// Semi-major axis (km) against UTC, gaps where there is no fix, the
// slider's epoch as a vertical line; best and worst epochs marked.
const TL = { L: 40, R: 6, T: 16, B: 24 };
function drawTimeline() {
  const c = document.getElementById('timeline'), g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  const tl = state.timeline; if (!tl || !tl.n) return;
  const w = c.width - TL.L - TL.R, h = c.height - TL.T - TL.B;
  const t0 = tl.t_utc_s[0], span = Math.max(1, tl.t_utc_s[tl.n - 1] - t0);
  const ys = tl.semi_major_m.filter((v) => v !== null).map((v) => v / 1000);
  const lo = ys.length ? Math.min(...ys) : 0, hi = ys.length ? Math.max(...ys) : 1;
  const top = hi > lo ? hi + 0.05 * (hi - lo) : hi + 1, bot = hi > lo ? Math.max(0, lo - 0.05 * (hi - lo)) : 0;
  const X = (t) => TL.L + (t - t0) / span * w, Y = (v) => TL.T + (1 - (v - bot) / (top - bot)) * h;
  g.strokeStyle = '#888'; g.lineWidth = 1; g.strokeRect(TL.L, TL.T, w, h);
  g.fillStyle = '#000'; g.font = '10px sans-serif';
  g.fillText(`${fmtKm(top)}`, 2, TL.T + 8); g.fillText(`${fmtKm(bot)}`, 2, TL.T + h);
  g.fillText('semi-major axis, km', TL.L, 11);
  hourTicks(g, t0, span, X, TL.T + h);
  g.strokeStyle = '#c81e1e'; g.lineWidth = 1.5; g.beginPath();
  let pen = false;
  for (let k = 0; k < tl.n; k++) {
    const v = tl.semi_major_m[k];
    if (v === null) { pen = false; continue; }
    const x = X(tl.t_utc_s[k]), y = Y(v / 1000);
    if (pen) g.lineTo(x, y); else g.moveTo(x, y);
    pen = true;
  }
  g.stroke();
  for (const [k, colour] of [[tl.best, '#1a8a1a'], [tl.worst, '#b00']]) {
    if (k === null) continue;
    g.fillStyle = colour; g.beginPath();
    g.arc(X(tl.t_utc_s[k]), Y(tl.semi_major_m[k] / 1000), 3, 0, 2 * Math.PI); g.fill();
  }
  const k = +slider.value;
  if (k < tl.n) {
    const x = X(tl.t_utc_s[k]);
    g.strokeStyle = '#1e7ac8'; g.lineWidth = 1; g.beginPath(); g.moveTo(x, TL.T); g.lineTo(x, TL.T + h); g.stroke();
    const v = tl.semi_major_m[k];
    document.getElementById('timeline-info').textContent =
      `${tl.time_utc[k]}: ` + (v === null ? 'no fix' : `semi-major ${km(v)}`) +
      (tl.best !== null ? `; best ${tl.time_utc[tl.best]} (${km(tl.semi_major_m[tl.best])})` : '');
  }
  state.timelinesDrawn++;
}

// Ticks at whole UTC hours below the plot: labelled every 1, 2, 3, 6, 12 or
// 24 h (at most six labels), a short tick every hour under two days; a
// label at midnight carries the date.
const TICK_HOURS = [1, 2, 3, 6, 12, 24, 48, 96, 168];
function hourTicks(g, t0, span, X, y0) {
  const hours = span / 3600, every = TICK_HOURS.find((s) => hours / s <= 6) || 168;
  const minor = hours <= 48 ? 1 : every;
  const first = Math.ceil(t0 / 3600) * 3600;
  const labels = [];
  g.strokeStyle = '#666'; g.lineWidth = 1; g.beginPath();
  for (let t = first; t <= t0 + span + 1e-6; t += minor * 3600) {
    const x = Math.round(X(t)) + 0.5, hour = Math.round(t / 3600);
    const major = hour % every === 0;
    g.moveTo(x, y0); g.lineTo(x, y0 + (major ? 5 : 3));
    if (major) {
      const iso = new Date(t * 1000).toISOString();
      labels.push([hour % 24 === 0 && (every >= 24 || labels.length) ? iso.slice(5, 10) : iso.slice(11, 16), x]);
    }
  }
  g.stroke();
  g.fillStyle = '#000'; g.textAlign = 'center';
  for (const [text, x] of labels) {
    const half = g.measureText(text).width / 2;
    g.fillText(text, Math.min(g.canvas.width - half - 1, x), y0 + 14);
  }
  g.textAlign = 'right';
  g.fillText('UTC', g.canvas.width - TL.R, 11);
  g.textAlign = 'left';
  state.timelineTicks = labels.map(([text]) => text);
}

// A click on the plot moves the slider to that epoch.
document.getElementById('timeline').addEventListener('click', (e) => {
  const tl = state.timeline;
  if (!tl || !tl.n || !state.window) return;
  const c = e.target, r = c.getBoundingClientRect();
  const f = Math.min(1, Math.max(0, (e.clientX - r.left - TL.L) / (c.width - TL.L - TL.R)));
  setSlider(Math.round(f * (state.window.length - 1)));
});

// ------------------------------------------------------------------ form
// Every value of the scenario, by its TOML key (which carries the unit);
// a change is sent as one types.
function buildForm() {
  const form = document.getElementById('form');
  form.innerHTML = '';
  const field = (parent, obj, key, path) => {
    const v = obj[key];
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const fs = document.createElement('fieldset');
      fs.innerHTML = `<legend>${key}</legend>`;
      for (const k of Object.keys(v)) field(fs, v, k, path + '.' + k);
      parent.appendChild(fs);
      return;
    }
    const items = Array.isArray(v) ? v.map((_, i) => i) : [null];
    for (const i of items) {
      const cur = i === null ? v : v[i];
      const label = document.createElement('label');
      const input = document.createElement('input');
      const isNum = typeof cur === 'number', isBool = typeof cur === 'boolean';
      input.type = isBool ? 'checkbox' : 'text';
      if (isBool) input.checked = cur; else input.value = String(cur);
      input.dataset.path = path + (i === null ? '' : `[${i}]`);
      label.textContent = key + (i === null ? '' : `[${i}]`);
      label.appendChild(input);
      input.addEventListener(isBool ? 'change' : 'input', () => {
        let nv;
        if (isBool) nv = input.checked;
        else if (isNum) {
          nv = Number(input.value);
          const ok = input.value.trim() !== '' && Number.isFinite(nv);
          input.classList.toggle('bad', !ok);
          if (!ok) return;
        } else nv = input.value;
        if (i === null) obj[key] = nv; else obj[key][i] = nv;
        state.lastEdited = input;
        state.dirty = true;
        refresh();
      });
      parent.appendChild(label);
    }
  };
  for (const k of Object.keys(state.scenario)) field(form, state.scenario, k, k);
  satelliteLongitudes(form);
}

// Each satellite can also be placed by its geostationary longitude, which
// replaces its ECEF position.
function satelliteLongitudes(form) {
  for (const fs of form.querySelectorAll('fieldset')) {
    const key = fs.querySelector('legend').textContent;
    if (!/^sat\d$/.test(key)) continue;
    // A moving satellite keeps its ephemeris or mean elements.
    const given = state.scenario[key];
    if (given && ('ephemeris' in given || 'geostationary_lon_deg' in given)) continue;
    const sat = (state.points.satellites || []).find((p) => p.key === key);
    const label = document.createElement('label');
    const input = document.createElement('input');
    label.textContent = 'geostationary_lon_deg';
    input.type = 'text';
    input.dataset.path = key + '.geostationary_lon_deg';
    input.value = sat ? String(+sat.lon_deg.toFixed(6)) : '';
    input.addEventListener('input', () => {
      const v = Number(input.value), ok = input.value.trim() !== '' && Number.isFinite(v);
      input.classList.toggle('bad', !ok);
      if (!ok) return;
      const obj = state.scenario[key];
      delete obj.position_m;
      obj.geostationary_lon_deg = v;
      for (const i of fs.querySelectorAll('input[data-path^="' + key + '.position_m"]')) i.disabled = true;
      state.lastEdited = input;
      state.dirty = true;
      refresh();
    });
    label.appendChild(input);
    fs.insertBefore(label, fs.children[2] || null);
  }
}

function syncForm() {
  for (const input of document.querySelectorAll('#form input[data-path]')) {
    const m = input.dataset.path.match(/^([^.]+)\.(lon_deg|lat_deg)$/);
    if (m && state.scenario[m[1]]) input.value = String(state.scenario[m[1]][m[2]]);
  }
}

// ----------------------------------------------------------------- panel
// The side panel folds away; at phone width it starts folded and opens as
// a sheet over the lower part of the screen, the map above it.
const NARROW_PX = 700;
function foldPanel(folded) {
  document.body.classList.toggle('panel-folded', folded);
  const b = document.getElementById('panel-toggle');
  b.textContent = folded ? '☰ panel' : '✕';
  b.setAttribute('aria-expanded', String(!folded));
  b.title = folded ? 'show the panel' : 'hide the panel';
  map.invalidateSize();
}
document.getElementById('panel-toggle').addEventListener('click', () =>
  foldPanel(!document.body.classList.contains('panel-folded')));
foldPanel(window.innerWidth < NARROW_PX);

// ------------------------------------------------------------------ start
async function start() {
  state.scenario = await (await api('api/scenario')).json();
  document.getElementById('title').textContent = state.scenario.name || 'gdop';
  const a = (await (await api('api/points')).json()).area;
  const asked = parseFragment(location.hash);
  if (asked.view) map.setView([asked.view.lat, asked.view.lon], asked.view.zoom);
  else if (a) map.fitBounds([[a.lat_min, a.lon_min], [a.lat_max, a.lon_max]]);
  else map.setView([20, 0], 2);
  state.wanted = asked.t;
  await loadPoints();
  buildForm();
  try {
    const coast = await (await api('api/coastlines')).json();
    L.geoJSON(coast, { pane: 'coast', interactive: false, style: { color: '#222', weight: 1.2, fill: false } }).addTo(map);
  } catch (e) { setStatus('coastlines: ' + e.message); }
  map.on('moveend', () => refresh());
  if (state.window) computeFixedScale();
  await refresh();
  state.started = true;
  if (asked.target) await fetchEllipse(asked.target.lon, asked.target.lat, true);
  else loadTimeline();
  writeFragment();
}

window.addEventListener('error', (e) => state.errors.push(String(e.message)));
start().catch((e) => { state.errors.push(String(e)); setStatus(String(e.message || e)); });
