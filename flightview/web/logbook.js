// The logbook page: sorts the flights table by a click on a column head,
// filters its rows by the text typed, and draws every track on one map from
// the JSON in #fr-data. Texts only ever reach the page through textContent.
(function () {
  'use strict';
  var root = document.documentElement;
  var errors = [];
  window.addEventListener('error', function (e) {
    errors.push(String(e.message));
    root.setAttribute('data-fr-error', errors.join(' | '));
  });
  var data = JSON.parse(document.getElementById('fr-data').textContent);
  var table = document.getElementById('flights');
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var shown = document.getElementById('shown');

  // ---- Sorting ----------------------------------------------------------
  var heads = table.tHead.rows[0].cells;
  function sortValue(row, column, numeric) {
    var cell = row.cells[column];
    if (!numeric) return cell.textContent.toLowerCase();
    var v = cell.getAttribute('data-v');
    return v === null ? null : Number(v);
  }
  function sortBy(column) {
    var head = heads[column];
    var numeric = head.getAttribute('data-sort') === 'num';
    var ascending = head.getAttribute('aria-sort') !== 'ascending';
    for (var i = 0; i < heads.length; ++i) heads[i].removeAttribute('aria-sort');
    head.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    var keyed = rows.map(function (row, index) {
      return { row: row, key: sortValue(row, column, numeric), index: index };
    });
    keyed.sort(function (a, b) {
      // Rows without a value go last either way; ties keep their order.
      if (a.key === null || b.key === null) {
        if (a.key === b.key) return a.index - b.index;
        return a.key === null ? 1 : -1;
      }
      var d = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      return (ascending ? d : -d) || a.index - b.index;
    });
    var fragment = document.createDocumentFragment();
    keyed.forEach(function (k) { fragment.appendChild(k.row); });
    body.appendChild(fragment);
    // The order is kept in the address, so that a bookmark or a reload
    // shows the table sorted the same way.
    if (window.history && window.history.replaceState) {
      try {
        window.history.replaceState(null, '', '#sort=' + column + '-' + (ascending ? 'asc' : 'desc'));
      } catch (e) {
        // file: pages may refuse; the order then lasts until a reload.
      }
    }
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    head.setAttribute('tabindex', '0');
    head.addEventListener('click', function () { sortBy(column); });
    head.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        sortBy(column);
      }
    });
  });

  // ---- Filtering --------------------------------------------------------
  var filter = document.getElementById('filter');
  var texts = rows.map(function (row) { return row.textContent.toLowerCase(); });
  function applyFilter() {
    var words = filter.value.toLowerCase().split(/\s+/).filter(function (w) { return w !== ''; });
    var count = 0;
    rows.forEach(function (row, i) {
      var match = words.every(function (w) { return texts[i].indexOf(w) >= 0; });
      row.classList.toggle('hidden', !match);
      if (match) ++count;
    });
    shown.textContent = count === rows.length ? rows.length + ' flights' : count + ' of ' + rows.length + ' flights shown';
    if (mapState) mapState.update();
  }
  filter.addEventListener('input', applyFilter);

  // ---- The map ------------------------------------------------------------
  var SVG = 'http://www.w3.org/2000/svg';
  function el(name, attrs, parent) {
    var node = document.createElementNS(SVG, name);
    for (var key in attrs) {
      if (Object.prototype.hasOwnProperty.call(attrs, key)) node.setAttribute(key, attrs[key]);
    }
    if (parent) parent.appendChild(node);
    return node;
  }
  var mapState = null;
  function drawMap() {
    var container = document.getElementById('map');
    var note = document.getElementById('map-note');
    if (data.tracks.length === 0) {
      container.style.display = 'none';
      note.textContent = 'No report holds a position: there is no track to draw.';
      return 'empty';
    }
    var west = Infinity, east = -Infinity, south = Infinity, north = -Infinity;
    data.tracks.forEach(function (t) {
      var p = t[1];
      for (var i = 0; i + 1 < p.length; i += 2) {
        if (p[i] < south) south = p[i];
        if (p[i] > north) north = p[i];
        if (p[i + 1] < west) west = p[i + 1];
        if (p[i + 1] > east) east = p[i + 1];
      }
    });
    var padLat = Math.max(0.2, (north - south) / 8);
    var padLon = Math.max(0.2, (east - west) / 8);
    south = Math.max(-84, south - padLat);
    north = Math.min(84, north + padLat);
    west = Math.max(-180, west - padLon);
    east = Math.min(180, east + padLon);
    var w = container.clientWidth || 1000;
    var h = container.clientHeight || 460;
    var svg = el('svg', { viewBox: '0 0 ' + w + ' ' + h, width: w, height: h }, container);
    var project;
    var haveMap = data.map && window.d3 && window.d3.geoMercator && window.topojson &&
      document.getElementById('fr-world');
    if (haveMap) {
      var projection = window.d3.geoMercator();
      projection.fitExtent([[8, 8], [w - 8, h - 8]], { type: 'MultiPoint', coordinates: [[west, south], [east, north]] })
        .clipExtent([[0, 0], [w, h]]).precision(0);
      var world = JSON.parse(document.getElementById('fr-world').textContent);
      var path = window.d3.geoPath(projection);
      el('path', { class: 'land', d: path(window.topojson.feature(world, world.objects.countries)) || '' }, svg);
      el('path', { class: 'border', d: path(window.topojson.mesh(world, world.objects.countries, function (a, b) { return a !== b; })) || '' }, svg);
      project = function (lon, lat) { return projection([lon, lat]); };
    } else {
      var cosMid = Math.max(0.05, Math.cos((south + north) / 2 * Math.PI / 180));
      var k = Math.min(w / ((east - west) * cosMid), h / (north - south));
      project = function (lon, lat) {
        return [w / 2 + (lon - (west + east) / 2) * cosMid * k, h / 2 - (lat - (south + north) / 2) * k];
      };
      el('rect', { x: 0, y: 0, width: w, height: h, class: 'land' }, svg);
      note.textContent = 'Coastlines and borders are not part of this build of rptdecode: the tracks are drawn on a plain background.';
    }
    var paths = [];
    data.tracks.forEach(function (t) {
      var p = t[1];
      var d = '';
      for (var i = 0; i + 1 < p.length; i += 2) {
        var q = project(p[i + 1], p[i]);
        if (!q) continue;
        // A jump of more than half the world is a crossing of the 180th
        // meridian: the line is broken there rather than drawn across.
        var jump = i > 0 && Math.abs(p[i + 1] - p[i - 1]) > 180;
        d += (d === '' || jump ? 'M' : 'L') + q[0].toFixed(1) + ',' + q[1].toFixed(1);
      }
      var line = el('path', { class: 'logbook-track', d: d, 'data-row': t[0] }, svg);
      var row = document.getElementById('f' + t[0]);
      if (row) {
        el('title', {}, line).textContent = row.cells[0].textContent + ' ' + row.cells[1].textContent;
        row.addEventListener('mouseenter', function () { line.classList.add('picked'); });
        row.addEventListener('mouseleave', function () { line.classList.remove('picked'); });
      }
      paths.push({ line: line, row: row });
    });
    mapState = {
      update: function () {
        paths.forEach(function (p) {
          p.line.style.display = p.row && p.row.classList.contains('hidden') ? 'none' : '';
        });
      }
    };
    return haveMap ? 'map' : 'grid';
  }

  var mapResult;
  try {
    mapResult = drawMap();
  } catch (e) {
    mapResult = 'failed';
    errors.push(String(e && e.message));
    root.setAttribute('data-fr-error', errors.join(' | '));
  }
  // An order asked for in the address: #sort=<column>-<asc|desc>.
  var asked = /^#sort=(\d+)-(asc|desc)$/.exec(window.location.hash);
  if (asked && Number(asked[1]) < heads.length) {
    var column = Number(asked[1]);
    heads[column].setAttribute('aria-sort', asked[2] === 'asc' ? 'descending' : 'ascending');
    sortBy(column);
  }
  applyFilter();
  root.setAttribute('data-fr-map', mapResult);
  root.setAttribute('data-fr-rows', String(rows.length));
  root.setAttribute('data-fr-done', '1');
})();
