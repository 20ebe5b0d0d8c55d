// gdop explorer: the map follows the hand. The page asks the server for the
// visible view at the screen's resolution (float32 form of /api/map),
// resamples it onto the Web Mercator screen row by row, and redraws as a
// station is dragged; at most one request is in flight, the latest wins.
// When the satellites move, a slider picks the epoch of the scenario's
// window (t_utc of every request) and a plot shows the target's ellipse over
// the window.
'use strict';

// window.gdopState is read by the browser tests.
const state = window.gdopState = {
  scenario: null, points: null, map: null, mapsDrawn: 0, requests: 0,
  followMs: [], movedAt: 0, tUtc: null, window: null, timeline: null, timelinesDrawn: 0, timelineSeq: 0, ellipse: null, ellipseClicks: 0, ellipseDone: 0, errors: [], busy: false, pending: false, dirty: false, dragging: false,
};

const map = L.map('map', { zoomAnimation: false, worldCopyJump: false, minZoom: 1 });
map.createPane('coast').style.zIndex = 450;
map.createPane('marks').style.zIndex = 620;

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
const GdopLayer = L.Layer.extend({
  onAdd(m) {
    this._canvas = L.DomUtil.create('canvas', 'gdop-layer');
    this._canvas.style.pointerEvents = 'none';
    this._canvas.style.opacity = '0.8';
    m.getPanes().overlayPane.appendChild(this._canvas);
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
    const g = c.getContext('2d');
    const d = state.map; if (!d || !d.nLat || !d.nLon) return;
    const img = g.createImageData(size.x, size.y), px = img.data;
    const { levels } = state.scale, colours = bandColours(levels);
    const lat0 = d.lat[0], lon0 = d.lon[0];
    const dLat = d.nLat > 1 ? d.lat[1] - d.lat[0] : 1, dLon = d.nLon > 1 ? d.lon[1] - d.lon[0] : 1;
    // Nearest node of each screen column and row: longitude is linear in x,
    // latitude follows the Mercator projection of each row.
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
    if (document.getElementById('show-contours').checked && !moving()) this._contours(g, d, levels);
  },
  // Contour lines by marching squares over the nodes, labelled once each.
  _contours(g, d, levels) {
    const m = this._map, pt = (i, j) => m.latLngToContainerPoint([i, j]);
    g.strokeStyle = 'rgba(30,30,30,0.8)'; g.lineWidth = 1; g.fillStyle = '#000';
    g.font = '10px sans-serif';
    const stride = Math.max(1, Math.ceil(Math.max(d.nLat, d.nLon) / 400));
    for (const lvl of levels.slice(1, -1)) {
      const z = lvl * 1000; let labelled = false;
      g.beginPath();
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
          for (let k = 0; k + 1 < cross.length; k += 2) {
            const p = pt(cross[k][0], cross[k][1]), q = pt(cross[k + 1][0], cross[k + 1][1]);
            g.moveTo(p.x, p.y); g.lineTo(q.x, q.y);
            if (!labelled && i > d.nLat / 3) { g.fillText(fmtKm(lvl), p.x + 2, p.y - 2); labelled = true; }
          }
        }
      }
      g.stroke();
    }
  },
});
const gdopLayer = new GdopLayer().addTo(map);

function fmtKm(km) { return (+km.toPrecision(3)).toString(); }

function drawColourBar() {
  const { levels, log } = state.scale, colours = bandColours(levels);
  const el = document.getElementById('colorbar');
  let html = `<div>GDOP (km${log ? ', logarithmic scale' : ''})</div>`;
  for (let k = levels.length - 2; k >= 0; k--) {
    const c = colours[k];
    html += `<div class="row"><span class="sw" style="background:rgb(${c.join(',')})"></span>` +
            `${fmtKm(levels[k])} – ${fmtKm(levels[k + 1])}${k === levels.length - 2 ? ' and above' : ''}</div>`;
  }
  html += '<div class="row"><span class="sw" style="background:repeating-linear-gradient(45deg,#5a5a5a 0 2px,#aaa 2px 8px)"></span>satellite below the horizon</div>';
  html += '<div class="row"><span class="sw" style="background:#3c3c3c"></span>no fix</div>';
  el.innerHTML = html;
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

function parseMap(buf) {
  const dv = new DataView(buf);
  const nLat = dv.getUint32(8, true), nLon = dv.getUint32(12, true);
  let o = 16;
  const lat = new Float64Array(buf.slice(o, o + 8 * nLat)); o += 8 * nLat;
  const lon = new Float64Array(buf.slice(o, o + 8 * nLon)); o += 8 * nLon;
  const gdop = new Float32Array(buf.slice(o, o + 4 * nLat * nLon)); o += 4 * nLat * nLon;
  const mask = new Uint8Array(buf.slice(o, o + nLat * nLon));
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
      if (state.dirty) {
        state.dirty = false;
        try {
          await api('api/scenario', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
                                      body: JSON.stringify(state.scenario) });
          setError('');
          // Markers and the timeline are rebuilt from the server's answers,
          // but not under the hand.
          if (!state.dragging) { await loadPoints(); loadTimeline(); }
        } catch (e) { setError(e.message); continue; }
      }
      state.requests++;
      // The oldest move this map shows, for the time from the hand to the screen.
      const movedAt = state.movedAt;
      state.movedAt = 0;
      const q = viewQuery() + timeQuery();
      const r = await api('api/map?' + q + '&format=f32');
      state.map = parseMap(await r.arrayBuffer());
      state.mapQuery = q;
      // While dragging, the colours keep their levels (a steady picture, and
      // no sort of the values per frame); they are chosen again on release.
      if (!moving() || !state.scale) state.scale = levelsOf(state.map.gdop);
      gdopLayer.redraw();
      drawColourBar();
      state.mapsDrawn++;
      if (movedAt) state.followMs.push(performance.now() - movedAt);
      // The satellites' markers at the slider's epoch.
      if (state.pointsStale && !state.dragging) { state.pointsStale = false; await loadPoints(); }
      setStatus(`${state.map.nLat} × ${state.map.nLon} nodes`);
    } while (state.pending);
  } catch (e) {
    setStatus('map: ' + e.message);
  } finally {
    state.busy = false;
  }
}

function setStatus(t) { document.getElementById('status').textContent = t; }
function setError(t) { document.getElementById('error').textContent = t; }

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
  const add = (pt, cls, draggable) => {
    const mk = L.marker([pt.lat_deg, pt.lon_deg], { icon: icon(cls), draggable, pane: 'marks', title: pt.name || pt.key });
    mk.bindTooltip(pt.name || pt.key, { permanent: true, direction: 'right', className: 'gdop-label' });
    if (draggable) {
      mk.on('dragstart', () => { state.dragging = true; });
      mk.on('drag', () => moved(pt.key, mk.getLatLng()));
      mk.on('dragend', () => { state.dragging = false; moved(pt.key, mk.getLatLng()); });
    }
    mk.addTo(marks);
    const el = mk.getElement();
    if (el) el.dataset.key = pt.key;
  };
  for (const s of p.stations) add(s, 'gdop-station', true);
  for (const s of p.satellites) add(s, 'gdop-sat', false);
  if (p.reference) add(p.reference, 'gdop-ref', true);
  if (p.target) add({ ...p.target, key: 'target', name: p.target.name || 'target' }, 'gdop-target', false);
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
    }
  } catch (err) { setStatus('ellipse: ' + err.message); }
  if (seq === state.ellipseClicks) state.ellipseDone = seq;
}
function km(m) { return `${(m / 1000).toPrecision(4)} km`; }

function showEllipse(f) {
  state.ellipse = f;
  if (ellipseLayer) map.removeLayer(ellipseLayer);
  if (f.geometry) ellipseLayer = L.geoJSON(f, { style: { color: '#e00', weight: 2, fill: false } }).addTo(map);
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

// The ellipse as the tool's GeoJSON file, written by its writer.
document.getElementById('ell-download').addEventListener('click', () => {
  if (!state.ellipse) return;
  const p = state.ellipse.properties, a = document.createElement('a');
  a.href = `api/ellipse.geojson?lon_deg=${p.lon_deg}&lat_deg=${p.lat_deg}&probability=${p.probability}` + timeQuery();
  a.download = 'gdop-ellipse.geojson'; a.click();
});
// The view at the screen's full resolution, written by the tool's GeoTIFF writer.
document.getElementById('tif-download').addEventListener('click', () => {
  const a = document.createElement('a');
  a.href = 'api/map.tif?' + viewQuery(1) + timeQuery();
  a.download = 'gdop-view.tif'; a.click();
});
for (const id of ['show-gdop', 'show-contours'])
  document.getElementById(id).addEventListener('change', () => gdopLayer.redraw());

// ------------------------------------------------------------------ time
// The query's epoch: the slider's, when the satellites move. sep starts it.
function timeQuery(sep) {
  return state.tUtc ? (sep || '&') + 't_utc=' + encodeURIComponent(state.tUtc) : '';
}

// setupTime -- the slider over the window of state.points.time. Returns
// whether the slider's epoch changed.
function setupTime() {
  const t = state.points && state.points.time, sec = document.getElementById('time');
  const slider = document.getElementById('time-slider');
  if (!t || !t.window_utc.length) {
    sec.hidden = true;
    const had = state.tUtc !== null;
    state.window = null; state.tUtc = null; state.timeline = null;
    return had;
  }
  sec.hidden = false;
  if (state.window && state.window.join() === t.window_utc.join()) return false;
  state.window = t.window_utc;
  // The epoch of the window nearest the slider's (or the scenario's) time.
  const want = Date.parse(state.tUtc || t.epoch_utc);
  let k = 0;
  for (let i = 1; i < state.window.length; i++)
    if (Math.abs(Date.parse(state.window[i]) - want) < Math.abs(Date.parse(state.window[k]) - want)) k = i;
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

// Semi-major axis (km) against hours from the window's start, gaps where
// there is no fix, the slider's epoch as a vertical line; best and worst
// epochs marked.
function drawTimeline() {
  const c = document.getElementById('timeline'), g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  const tl = state.timeline; if (!tl || !tl.n) return;
  const L0 = 40, R0 = 6, T0 = 16, B0 = 22, w = c.width - L0 - R0, h = c.height - T0 - B0;
  const t0 = tl.t_utc_s[0], span = Math.max(1, tl.t_utc_s[tl.n - 1] - t0);
  const ys = tl.semi_major_m.filter((v) => v !== null).map((v) => v / 1000);
  const lo = ys.length ? Math.min(...ys) : 0, hi = ys.length ? Math.max(...ys) : 1;
  const top = hi > lo ? hi + 0.05 * (hi - lo) : hi + 1, bot = hi > lo ? Math.max(0, lo - 0.05 * (hi - lo)) : 0;
  const X = (t) => L0 + (t - t0) / span * w, Y = (v) => T0 + (1 - (v - bot) / (top - bot)) * h;
  g.strokeStyle = '#888'; g.lineWidth = 1; g.strokeRect(L0, T0, w, h);
  g.fillStyle = '#000'; g.font = '10px sans-serif';
  g.fillText(`${fmtKm(top)}`, 2, T0 + 8); g.fillText(`${fmtKm(bot)}`, 2, T0 + h);
  g.fillText('semi-major axis, km', L0, 11);
  g.fillText('0 h', L0, c.height - 8);
  const hours = span / 3600, endLabel = `${+hours.toPrecision(3)} h`;
  g.fillText(endLabel, L0 + w - g.measureText(endLabel).width, c.height - 8);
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
  const k = +document.getElementById('time-slider').value;
  if (k < tl.n) {
    const x = X(tl.t_utc_s[k]);
    g.strokeStyle = '#1e7ac8'; g.lineWidth = 1; g.beginPath(); g.moveTo(x, T0); g.lineTo(x, T0 + h); g.stroke();
    const v = tl.semi_major_m[k];
    document.getElementById('timeline-info').textContent =
      `${tl.time_utc[k]}: ` + (v === null ? 'no fix' : `semi-major ${km(v)}`) +
      (tl.best !== null ? `; best ${tl.time_utc[tl.best]} (${km(tl.semi_major_m[tl.best])})` : '');
  }
  state.timelinesDrawn++;
}

// A click on the plot moves the slider to that epoch.
document.getElementById('timeline').addEventListener('click', (e) => {
  const tl = state.timeline, slider = document.getElementById('time-slider');
  if (!tl || !tl.n || !state.window) return;
  const c = e.target, r = c.getBoundingClientRect();
  const f = Math.min(1, Math.max(0, (e.clientX - r.left - 40) / (c.width - 46)));
  slider.value = String(Math.round(f * (state.window.length - 1)));
  slider.dispatchEvent(new Event('input'));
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

// ------------------------------------------------------------------ start
async function start() {
  state.scenario = await (await api('api/scenario')).json();
  document.getElementById('title').textContent = state.scenario.name || 'gdop';
  const a = (await (await api('api/points')).json()).area;
  if (a) map.fitBounds([[a.lat_min, a.lon_min], [a.lat_max, a.lon_max]]);
  else map.setView([20, 0], 2);
  await loadPoints();
  buildForm();
  try {
    const coast = await (await api('api/coastlines')).json();
    L.geoJSON(coast, { pane: 'coast', interactive: false, style: { color: '#333', weight: 1, fill: false } }).addTo(map);
  } catch (e) { setStatus('coastlines: ' + e.message); }
  map.on('moveend', () => refresh());
  await refresh();
  loadTimeline();
}

window.addEventListener('error', (e) => state.errors.push(String(e.message)));
start().catch((e) => { state.errors.push(String(e)); setStatus(String(e.message || e)); });
