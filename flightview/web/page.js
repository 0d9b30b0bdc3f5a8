// Draws the map of the track and the altitude and speed profiles of the
// flight report page from the JSON in #fr-data. Texts from the report only
// ever reach the page through textContent, never as markup.
(function () {
  'use strict';
  var root = document.documentElement;
  var started = window.performance.now();
  var errors = [];
  window.addEventListener('error', function (e) {
    errors.push(String(e.message));
    root.setAttribute('data-fr-error', errors.join(' | '));
  });

  var SVG = 'http://www.w3.org/2000/svg';
  function el(name, attrs, parent) {
    var node = document.createElementNS(SVG, name);
    for (var key in attrs) {
      if (Object.prototype.hasOwnProperty.call(attrs, key)) node.setAttribute(key, attrs[key]);
    }
    if (parent) parent.appendChild(node);
    return node;
  }
  function text(parent, x, y, content, anchor) {
    var node = el('text', { x: x, y: y, 'text-anchor': anchor || 'start' }, parent);
    node.textContent = content;
    return node;
  }
  function titled(node, content) {
    el('title', {}, node).textContent = content;
    return node;
  }
  function svgIn(container) {
    var box = container.getBoundingClientRect();
    var w = Math.max(320, Math.round(box.width));
    var h = Math.max(160, Math.round(box.height));
    var svg = el('svg', { viewBox: '0 0 ' + w + ' ' + h, preserveAspectRatio: 'xMidYMid meet' });
    container.appendChild(svg);
    return { svg: svg, w: w, h: h };
  }
  function note(id, content) {
    document.getElementById(id).textContent = content;
  }
  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }
  function grouped(n) {
    return Math.round(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  var data = JSON.parse(document.getElementById('fr-data').textContent);
  var t = data.t;
  var n = t.length;

  function clock(rel, seconds) {
    var d = new Date((data.t0 + rel) * 1000);
    if (isNaN(d.getTime())) return String(rel);
    var s = pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes());
    return seconds ? s + ':' + pad2(d.getUTCSeconds()) : s;
  }
  function elapsed(rel) {
    var a = Math.round(Math.abs(rel));
    return (rel < 0 ? '\u2212' : '+') + Math.floor(a / 3600) + ':' + pad2(Math.floor(a / 60) % 60) +
      ':' + pad2(a % 60);
  }
  // Index of the sample nearest to time rel (the samples are in time order).
  function nearest(rel) {
    if (n === 0) return -1;
    var lo = 0;
    var hi = n - 1;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (t[mid] < rel) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0 && Math.abs(t[lo - 1] - rel) <= Math.abs(t[lo] - rel)) lo -= 1;
    return lo;
  }
  // Nearest sample with a position.
  function nearestPlaced(rel) {
    var i = nearest(rel);
    if (i < 0) return -1;
    for (var k = 0; k < n; ++k) {
      if (i - k >= 0 && data.lat[i - k] !== null) return i - k;
      if (i + k < n && data.lat[i + k] !== null) return i + k;
    }
    return -1;
  }
  function niceStep(span, count) {
    var raw = span / count;
    var p = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10));
    var f = raw / p;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10) * p;
  }
  function eventTitle(ev) {
    return clock(ev[0], true) + ' UTC  ' + ev[2];
  }
  function showEvent(index) {
    var row = document.getElementById('ev' + index);
    if (!row) return;
    var hit = document.querySelectorAll('#events tr.hit');
    for (var i = 0; i < hit.length; ++i) hit[i].classList.remove('hit');
    row.classList.add('hit');
    row.scrollIntoView({ block: 'center' });
  }

  // ---- Map ----------------------------------------------------------------------------
  var mapState = null;

  function drawMap() {
    var placed = [];
    for (var i = 0; i < n; ++i) if (data.lat[i] !== null) placed.push(i);
    var container = document.getElementById('map');
    if (placed.length === 0) {
      container.style.display = 'none';
      note('map-note', 'The report holds no position: there is no track to draw.');
      return 'empty';
    }
    // At most about 4000 points are drawn; a 2-second track of a long
    // flight is far denser than the screen.
    var step = Math.max(1, Math.ceil(placed.length / 4000));
    var drawn = [];
    for (var k = 0; k < placed.length; k += step) drawn.push(placed[k]);
    if (drawn[drawn.length - 1] !== placed[placed.length - 1]) drawn.push(placed[placed.length - 1]);

    // The centre longitude as a circular mean, so that a flight across
    // the 180th meridian stays in one piece.
    var sx = 0;
    var sy = 0;
    for (k = 0; k < drawn.length; ++k) {
      var r = data.lon[drawn[k]] * Math.PI / 180;
      sx += Math.cos(r);
      sy += Math.sin(r);
    }
    var lon0 = Math.atan2(sy, sx) * 180 / Math.PI;
    function rel(lon) {
      var d = lon - lon0;
      while (d > 180) d -= 360;
      while (d < -180) d += 360;
      return d;
    }
    var minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (k = 0; k < drawn.length; ++k) {
      var x = rel(data.lon[drawn[k]]);
      var y = data.lat[drawn[k]];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    var latMid = (minY + maxY) / 2;
    var cosMid = Math.max(0.05, Math.cos(latMid * Math.PI / 180));
    // At least about 5 NM across, so that a circuit is seen around its
    // field; a margin of a sixth on every side.
    var minSpan = 0.08;
    var latSpan = Math.max(maxY - minY, minSpan);
    var lonSpan = Math.max(maxX - minX, minSpan / cosMid);
    var cy = (minY + maxY) / 2;
    var cx = (minX + maxX) / 2;
    var south = Math.max(-84, cy - latSpan * (0.5 + 1 / 6));
    var north = Math.min(84, cy + latSpan * (0.5 + 1 / 6));
    var west = cx - lonSpan * (0.5 + 1 / 6) + lon0;
    var east = cx + lonSpan * (0.5 + 1 / 6) + lon0;

    var box = svgIn(container);
    var svg = box.svg;
    var w = box.w;
    var h = box.h;
    var project;
    var haveMap = data.map && window.d3 && window.d3.geoMercator && window.topojson &&
      document.getElementById('fr-world');
    var world = null;
    if (haveMap) {
      var projection = window.d3.geoMercator().rotate([-lon0, 0]);
      var corners = { type: 'MultiPoint', coordinates: [[west, south], [east, north], [west, north], [east, south]] };
      // No adaptive resampling: the map's edges are short, and resampling
      // a zoomed-in world costs seconds.
      projection.fitExtent([[8, 8], [w - 8, h - 8]], corners).clipExtent([[0, 0], [w, h]]).precision(0);
      project = function (lon, lat) {
        return projection([lon, lat]);
      };
      world = JSON.parse(document.getElementById('fr-world').textContent);
      var path = window.d3.geoPath(projection);
      // Only the countries near the view are turned into shapes: projecting
      // and clipping the whole world at a circuit's zoom costs seconds.
      var near = nearCountries(world, west, south, east, north);
      var countries = window.topojson.feature(world, near);
      el('path', { class: 'land', d: path(countries) || '' }, svg);
      var borders = window.topojson.mesh(world, near, function (a, b) {
        return a !== b;
      });
      el('path', { class: 'border', d: path(borders) || '' }, svg);
      var gstep = niceStep(Math.max(north - south, (east - west) * cosMid), 5);
      // The grid covers what the view shows, which is wider or taller than
      // the track's box.
      var nw = projection.invert([0, 0]);
      var se = projection.invert([w, h]);
      var gw = Math.min(west, lon0 + rel(nw[0]));
      var ge = Math.max(east, lon0 + rel(se[0]));
      var gs = Math.max(-85, Math.min(south, se[1]));
      var gn = Math.min(85, Math.max(north, nw[1]));
      var graticule = window.d3.geoGraticule().extent([[Math.floor(gw / gstep) * gstep, Math.floor(gs / gstep) * gstep],
        [Math.ceil(ge / gstep) * gstep, Math.ceil(gn / gstep) * gstep]]).step([gstep, gstep]);
      el('path', { class: 'grid-line', d: path(graticule()) || '' }, svg);
    } else {
      // A plain grid: longitudes scaled by the cosine of the middle latitude.
      var kx = w / ((east - west) * cosMid);
      var ky = h / (north - south);
      var kk = Math.min(kx, ky) * 0.96;
      var ox = w / 2;
      var oy = h / 2;
      var mx = (west + east) / 2;
      var my = (south + north) / 2;
      project = function (lon, lat) {
        return [ox + rel(lon) * cosMid * kk - (mx - lon0) * cosMid * kk, oy - (lat - my) * kk];
      };
      el('rect', { x: 0, y: 0, width: w, height: h, class: 'land' }, svg);
      var gs = niceStep(north - south, 5);
      var d = '';
      for (var glat = Math.ceil(south / gs) * gs; glat <= north; glat += gs) {
        var a = project(west, glat);
        var b = project(east, glat);
        d += 'M' + a[0].toFixed(1) + ',' + a[1].toFixed(1) + 'L' + b[0].toFixed(1) + ',' + b[1].toFixed(1);
      }
      for (var glon = Math.ceil(west / gs) * gs; glon <= east; glon += gs) {
        var c = project(glon, south);
        var e = project(glon, north);
        d += 'M' + c[0].toFixed(1) + ',' + c[1].toFixed(1) + 'L' + e[0].toFixed(1) + ',' + e[1].toFixed(1);
      }
      el('path', { class: 'grid-line', d: d }, svg);
      note('map-note', 'Coastlines and borders are not part of this build of rptdecode (the map ' +
        'data could not be fetched when it was built): the track is drawn on a grid of ' +
        gs + '\u00b0 of latitude and longitude.');
    }

    // The track, broken where positions are missing.
    var dPath = '';
    var last = -2;
    for (k = 0; k < drawn.length; ++k) {
      var p = project(data.lon[drawn[k]], data.lat[drawn[k]]);
      if (!p) continue;
      var gap = k > 0 && drawn[k] - last > 1 && hasGap(last, drawn[k]);
      dPath += (dPath === '' || gap ? 'M' : 'L') + p[0].toFixed(1) + ',' + p[1].toFixed(1);
      last = drawn[k];
    }
    el('path', { class: 'track', d: dPath }, svg);

    // Events, then the three samples on top.
    var evGroup = el('g', { class: 'events' }, svg);
    // Many events make small dots, so that the track stays visible.
    var evRadius = data.ev.length > 200 ? 1.6 : 3.2;
    for (k = 0; k < data.ev.length; ++k) {
      var ev = data.ev[k];
      var at = nearestPlaced(ev[0]);
      if (at < 0) continue;
      var q = project(data.lon[at], data.lat[at]);
      if (!q) continue;
      var dot = el('circle', { class: 'event-dot', cx: q[0].toFixed(1), cy: q[1].toFixed(1), r: evRadius, 'data-ev': ev[1] }, evGroup);
      titled(dot, eventTitle(ev));
    }
    var phaseClass = { 'Lift-off': 'lift', '50 ft': 'fifty', 'Touch-down': 'td' };
    for (k = 0; k < data.marks.length; ++k) {
      var mark = data.marks[k];
      var mi = nearestPlaced(mark[1]);
      if (mi < 0) continue;
      var mp = project(data.lon[mi], data.lat[mi]);
      if (!mp) continue;
      titled(el('circle', { class: 'phase-dot ' + phaseClass[mark[0]], cx: mp[0].toFixed(1), cy: mp[1].toFixed(1), r: 6 }, svg),
        mark[0] + ', ' + clock(mark[1], true) + ' UTC');
    }
    // Where the wheels met the runway, from the touch-down time between the
    // two track samples around it.
    if (data.landing) {
      var lp = project(data.landing[1], data.landing[0]);
      if (lp) {
        titled(el('circle', { class: 'landing-spot', cx: lp[0].toFixed(1), cy: lp[1].toFixed(1), r: 11 }, svg),
          'Touch-down position ' + data.landing[0].toFixed(5) + ', ' + data.landing[1].toFixed(5));
      }
    }
    evGroup.addEventListener('click', function (event) {
      var target = event.target;
      if (target && target.getAttribute('data-ev') !== null) showEvent(target.getAttribute('data-ev'));
    });

    // Scale bar: a round number of nautical miles, about a fifth of the width.
    var s0 = project(lon0 + cx, latMid);
    var s1 = project(lon0 + cx, latMid + 1 / 60);
    if (s0 && s1) {
      var pxPerNm = Math.abs(s0[1] - s1[1]);
      if (pxPerNm > 0) {
        var nm = niceStep(w / 5 / pxPerNm, 1);
        var len = nm * pxPerNm;
        var scale = el('g', { class: 'scale' }, svg);
        el('rect', { class: 'legend-box', x: 8, y: h - 34, width: len + 16, height: 26, rx: 3 }, scale);
        el('line', { x1: 16, y1: h - 14, x2: 16 + len, y2: h - 14 }, scale);
        el('line', { x1: 16, y1: h - 18, x2: 16, y2: h - 10 }, scale);
        el('line', { x1: 16 + len, y1: h - 18, x2: 16 + len, y2: h - 10 }, scale);
        text(scale, 16 + len / 2, h - 20, nm + ' NM', 'middle');
      }
    }
    // Legend.
    var legend = el('g', { class: 'legend' }, svg);
    el('rect', { class: 'legend-box', x: w - 150, y: 8, width: 142, height: 86, rx: 3 }, legend);
    var items = [['lift', 'Lift-off'], ['fifty', '50 ft'], ['td', 'Touch-down']];
    for (k = 0; k < items.length; ++k) {
      el('circle', { class: 'phase-dot ' + items[k][0], cx: w - 136, cy: 24 + 16 * k, r: 5 }, legend);
      text(legend, w - 124, 28 + 16 * k, items[k][1]);
    }
    el('circle', { class: 'event-dot', cx: w - 136, cy: 72, r: 3.2 }, legend);
    text(legend, w - 124, 76, 'Event (' + grouped(data.events) + ')');
    el('line', { class: 'track', x1: w - 144, y1: 86, x2: w - 128, y2: 86 }, legend);
    text(legend, w - 124, 90, 'Track');

    if (haveMap) drawLocator(svg, w, lon0, latMid, world);
    var here = el('circle', { class: 'here', r: 5, cx: -20, cy: -20 }, svg);
    mapState = { project: project, here: here };
    return haveMap ? 'map' : 'grid';
  }

  // A small globe in the lower right corner that shows where the flight is.
  function drawLocator(svg, w, lon0, lat0, world) {
    var size = 96;
    var globe = window.d3.geoOrthographic().rotate([-lon0, -lat0])
      .translate([w - 12 - size / 2, svg.viewBox.baseVal.height - 12 - size / 2])
      .scale(size / 2 - 1).precision(1);
    var path = window.d3.geoPath(globe);
    var g = el('g', { class: 'locator' }, svg);
    el('path', { d: path({ type: 'Sphere' }), fill: '#dcecf7', stroke: '#8a96a3' }, g);
    el('path', { class: 'land', d: path(coarseCoasts(world)) || '', fill: 'none' }, g);
    var centre = globe([lon0, lat0]);
    if (centre) el('circle', { cx: centre[0], cy: centre[1], r: 3.5, class: 'event-dot' }, g);
  }

  // The countries of the TopoJSON whose bounding box comes near the box (degrees;
  // west may be above 180 or below -180), as a GeometryCollection.
  function nearCountries(world, west, south, east, north) {
    var tf = world.transform;
    var boxes = world.arcs.map(function (arc) {
      var x = 0, y = 0, x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (var i = 0; i < arc.length; ++i) {
        if (tf) {
          x += arc[i][0];
          y += arc[i][1];
        } else {
          x = arc[i][0];
          y = arc[i][1];
        }
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
      if (tf) {
        return [x0 * tf.scale[0] + tf.translate[0], y0 * tf.scale[1] + tf.translate[1],
          x1 * tf.scale[0] + tf.translate[0], y1 * tf.scale[1] + tf.translate[1]];
      }
      return [x0, y0, x1, y1];
    });
    var mx = (east - west) / 2;
    var my = (north - south) / 2;
    function hits(b) {
      if (b[3] < south - my || b[1] > north + my) return false;
      for (var shift = -360; shift <= 360; shift += 360) {
        if (b[0] + shift <= east + mx && b[2] + shift >= west - mx) return true;
      }
      return false;
    }
    // The box of a country is the union of its arcs' boxes: a country that
    // surrounds the view is kept although none of its arcs is near.
    function unite(arcs, box) {
      for (var i = 0; i < arcs.length; ++i) {
        var a = arcs[i];
        if (typeof a === 'number') {
          var b = boxes[a < 0 ? ~a : a];
          box[0] = Math.min(box[0], b[0]);
          box[1] = Math.min(box[1], b[1]);
          box[2] = Math.max(box[2], b[2]);
          box[3] = Math.max(box[3], b[3]);
        } else {
          unite(a, box);
        }
      }
      return box;
    }
    var all = world.objects.countries.geometries;
    var kept = [];
    for (var g = 0; g < all.length; ++g) {
      if (all[g].arcs && hits(unite(all[g].arcs, [Infinity, Infinity, -Infinity, -Infinity]))) kept.push(all[g]);
    }
    return { type: 'GeometryCollection', geometries: kept };
  }

  // The coastlines with every eighth point, for the small globe.
  function coarseCoasts(world) {
    var mesh = window.topojson.mesh(world, world.objects.countries, function (a, b) {
      return a === b;
    });
    var lines = mesh.coordinates.map(function (line) {
      var out = [];
      for (var i = 0; i < line.length; i += 8) out.push(line[i]);
      if (line.length > 1 && (line.length - 1) % 8 !== 0) out.push(line[line.length - 1]);
      return out;
    }).filter(function (line) {
      return line.length > 1;
    });
    return { type: 'MultiLineString', coordinates: lines };
  }

  function hasGap(a, b) {
    for (var i = a + 1; i < b; ++i) if (data.lat[i] === null) return true;
    return false;
  }

  // ---- Profiles -----------------------------------------------------------------------
  var charts = [];

  function drawProfile(id, series, unit, limit) {
    var container = document.getElementById(id);
    var box = svgIn(container);
    var svg = box.svg;
    var w = box.w;
    var h = box.h;
    var m = { l: 62, r: 14, t: 30, b: 24 };
    var pw = w - m.l - m.r;
    var ph = h - m.t - m.b;
    // The time axis covers the track, every event and the three samples.
    var tMin = t[0];
    var tMax = t[n - 1];
    data.ev.forEach(function (ev) {
      tMin = Math.min(tMin, ev[0]);
      tMax = Math.max(tMax, ev[0]);
    });
    data.marks.forEach(function (mark) {
      tMin = Math.min(tMin, mark[1]);
      tMax = Math.max(tMax, mark[1]);
    });
    if (!(tMax > tMin)) tMax = tMin + 60;
    var yMin = Infinity;
    var yMax = -Infinity;
    series.forEach(function (s) {
      var v = data[s.key];
      for (var i = 0; i < n; ++i) {
        if (v[i] === null) continue;
        if (v[i] < yMin) yMin = v[i];
        if (v[i] > yMax) yMax = v[i];
      }
    });
    if (yMin === Infinity) return false;
    if (limit && yMax > limit.value * 0.75 && yMin < limit.value * 1.25) {
      yMin = Math.min(yMin, limit.value);
      yMax = Math.max(yMax, limit.value);
    }
    if (yMax - yMin < 10) {
      yMax += 5;
      yMin -= 5;
    }
    var ystep = niceStep(yMax - yMin, 4);
    yMin = Math.floor(yMin / ystep) * ystep;
    yMax = Math.ceil(yMax / ystep) * ystep;
    function X(v) {
      return m.l + (v - tMin) / (tMax - tMin) * pw;
    }
    function Y(v) {
      return m.t + (yMax - v) / (yMax - yMin) * ph;
    }

    // Shading: above 250 kt below FL100 as the recorder told it.
    data.fast.forEach(function (span) {
      var a = Math.max(tMin, span[0]);
      var b = Math.min(tMax, span[1] === null ? tMax : span[1]);
      if (b >= a) {
        titled(el('rect', { class: 'fast', x: X(a).toFixed(1), y: m.t, width: Math.max(1.5, X(b) - X(a)).toFixed(1), height: ph }, svg),
          'Above 250 kt below FL100, ' + clock(span[0], true) + ' to ' + (span[1] === null ? 'end of track' : clock(span[1], true)) + ' UTC');
      }
    });

    // Axes and grid.
    var axis = el('g', { class: 'axis' }, svg);
    for (var yv = yMin; yv <= yMax + ystep / 2; yv += ystep) {
      el('line', { class: 'tick-line', x1: m.l, x2: m.l + pw, y1: Y(yv), y2: Y(yv) }, axis);
      text(axis, m.l - 6, Y(yv) + 4, grouped(yv), 'end');
    }
    text(axis, 4, m.t - 14, unit);
    var steps = [10, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];
    var xstep = steps[steps.length - 1];
    for (var s = 0; s < steps.length; ++s) {
      if ((tMax - tMin) / steps[s] <= Math.max(4, pw / 90)) {
        xstep = steps[s];
        break;
      }
    }
    // Ticks on round UTC times.
    var firstTick = Math.ceil((data.t0 + tMin) / xstep) * xstep - data.t0;
    for (var xv = firstTick; xv <= tMax; xv += xstep) {
      el('line', { x1: X(xv), x2: X(xv), y1: m.t + ph, y2: m.t + ph + 4 }, axis);
      text(axis, X(xv), m.t + ph + 16, clock(xv, xstep < 60), 'middle');
    }
    el('path', { d: 'M' + m.l + ',' + m.t + 'V' + (m.t + ph) + 'H' + (m.l + pw) }, axis);
    text(axis, m.l + pw, m.t + ph + 16 + 0, '', 'end');

    if (limit && limit.value >= yMin && limit.value <= yMax) {
      el('line', { class: 'limit', x1: m.l, x2: m.l + pw, y1: Y(limit.value), y2: Y(limit.value) }, svg);
      text(svg, m.l + pw - 4, Y(limit.value) - 4, limit.label, 'end');
    }

    // Series: above two points per pixel column, each column keeps its
    // lowest and highest value so that no peak is lost.
    var columns = Math.max(50, Math.round(pw));
    series.forEach(function (sr) {
      var v = data[sr.key];
      var d = '';
      var pen = false;
      function put(i) {
        d += (pen ? 'L' : 'M') + X(t[i]).toFixed(1) + ',' + Y(v[i]).toFixed(1);
        pen = true;
      }
      if (n <= columns * 2) {
        for (var i = 0; i < n; ++i) {
          if (v[i] === null) pen = false;
          else put(i);
        }
      } else {
        var i0 = 0;
        for (var c = 0; c < columns && i0 < n; ++c) {
          var edge = tMin + (c + 1) * (tMax - tMin) / columns;
          var lo = -1;
          var hi = -1;
          var gap = false;
          var i1 = i0;
          while (i1 < n && (t[i1] <= edge || c === columns - 1)) {
            if (v[i1] === null) gap = true;
            else {
              if (lo < 0 || v[i1] < v[lo]) lo = i1;
              if (hi < 0 || v[i1] > v[hi]) hi = i1;
            }
            ++i1;
          }
          if (i1 === i0) continue;
          if (gap && lo < 0) pen = false;
          if (lo >= 0) {
            if (lo <= hi) {
              put(lo);
              if (hi !== lo) put(hi);
            } else {
              put(hi);
              put(lo);
            }
          }
          i0 = i1;
        }
      }
      el('path', { class: 'series ' + sr.key, d: d }, svg);
    });

    // Lift-off, 50 ft, touch-down.
    data.marks.forEach(function (mark) {
      if (mark[1] < tMin || mark[1] > tMax) return;
      titled(el('line', { class: 'phase-mark', x1: X(mark[1]), x2: X(mark[1]), y1: m.t, y2: m.t + ph }, svg),
        mark[0] + ', ' + clock(mark[1], true) + ' UTC');
    });
    // Events as ticks above the top edge; a click shows the event in the table.
    var rug = el('g', { class: 'events' }, svg);
    data.ev.forEach(function (ev) {
      if (ev[0] < tMin || ev[0] > tMax) return;
      titled(el('line', { class: 'event-mark', x1: X(ev[0]).toFixed(1), x2: X(ev[0]).toFixed(1), y1: m.t - 12, y2: m.t - 1, 'data-ev': ev[1] }, rug),
        eventTitle(ev));
    });
    rug.addEventListener('click', function (event) {
      var target = event.target;
      if (target && target.getAttribute('data-ev') !== null) showEvent(target.getAttribute('data-ev'));
    });

    // Legend.
    var lx = m.l + 8;
    series.concat(data.fast.length ? [{ key: 'fast', label: 'Above 250 kt below FL100' }] : []).forEach(function (sr) {
      if (sr.key === 'fast') el('rect', { class: 'fast', x: lx, y: m.t + 4, width: 18, height: 8 }, svg);
      else el('line', { class: 'series ' + sr.key, x1: lx, x2: lx + 18, y1: m.t + 8, y2: m.t + 8 }, svg);
      var label = text(svg, lx + 22, m.t + 12, sr.label);
      label.setAttribute('class', 'legend-text');
      lx += 30 + label.getComputedTextLength();
    });

    var cursor = el('line', { class: 'cursor', x1: -10, x2: -10, y1: m.t, y2: m.t + ph }, svg);
    var chart = { svg: svg, cursor: cursor, X: X, w: w, m: m, pw: pw, tMin: tMin, tMax: tMax };
    charts.push(chart);
    svg.addEventListener('mousemove', function (event) {
      var r = svg.getBoundingClientRect();
      var x = (event.clientX - r.left) / r.width * w;
      var tt = tMin + (x - m.l) / pw * (tMax - tMin);
      point(nearest(Math.max(tMin, Math.min(tMax, tt))));
    });
    return true;
  }

  function value(key, i, unit) {
    var v = data[key][i];
    return v === null ? '\u2014' : grouped(v) + '\u00a0' + unit;
  }
  function point(i) {
    if (i < 0) return;
    charts.forEach(function (c) {
      var x = c.X(t[i]).toFixed(1);
      c.cursor.setAttribute('x1', x);
      c.cursor.setAttribute('x2', x);
    });
    var where = '';
    if (data.lat[i] !== null) {
      var lat = data.lat[i];
      var lon = data.lon[i];
      where = '  \u00b7  ' + Math.abs(lat).toFixed(4) + (lat < 0 ? ' S ' : ' N ') + Math.abs(lon).toFixed(4) + (lon < 0 ? ' W' : ' E');
      if (mapState) {
        var p = mapState.project(lon, lat);
        if (p) {
          mapState.here.setAttribute('cx', p[0].toFixed(1));
          mapState.here.setAttribute('cy', p[1].toFixed(1));
        }
      }
    }
    note('readout', clock(t[i], true) + ' UTC (' + elapsed(t[i]) + ')  \u00b7  MSL ' + value('msl', i, 'ft') +
      '  \u00b7  altimeter ' + value('alt', i, 'ft') + '  \u00b7  IAS ' + value('ias', i, 'kt') + where);
  }

  var mapResult = 'none';
  var profileResult = 'none';
  if (n === 0) {
    document.getElementById('map').style.display = 'none';
    note('map-note', 'The report holds no track sample: there is no track to draw.');
    note('profile-note', 'The report holds no track sample: there is no profile to draw.');
    document.getElementById('readout').style.display = 'none';
  } else {
    mapResult = drawMap();
    var mapped = window.performance.now();
    var alt = drawProfile('profile-alt', [{ key: 'msl', label: 'Altitude MSL' }, { key: 'alt', label: 'Altimeter' }], 'ft',
      { value: 10000, label: 'FL100' });
    var ias = drawProfile('profile-ias', [{ key: 'ias', label: 'Indicated airspeed' }], 'kt', { value: 250, label: '250 kt' });
    profileResult = alt || ias ? 'drawn' : 'none';
    if (!alt && !ias) note('profile-note', 'The track samples hold no altitude or speed: there is no profile to draw.');
    var notes = [];
    if (data.stride > 1) {
      notes.push('The track has ' + grouped(data.total) + ' samples; every ' + data.stride + 'th is drawn.');
    }
    if (data.evStride > 1) {
      notes.push('Every ' + data.evStride + 'th of the ' + grouped(data.events) + ' events is marked; the table lists them all.');
    }
    if (notes.length) note('profile-note', notes.join(' '));
  }
  root.setAttribute('data-fr-map', mapResult);
  root.setAttribute('data-fr-profile', profileResult);
  var ready = window.performance.now();
  // Milliseconds since the page began to load: when this script started,
  // after the map, and when everything was drawn.
  root.setAttribute('data-fr-timing', 'script ' + Math.round(started) + ', map ' +
    Math.round(typeof mapped === 'number' ? mapped - started : 0) + ', total ' + Math.round(ready));
  root.setAttribute('data-fr-ready-ms', Math.round(ready));
  root.setAttribute('data-fr-done', '1');
})();
