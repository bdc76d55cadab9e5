// Tries, from inside a page, everything a page could ask of the shell, and reports what
// happened. The automatic cases end in window.zelmoPermissionResults (a promise). Served over
// http, the page also POSTs them to /report and then walks through the click stages, one
// real click each (the test clicks anywhere in the window), reporting each one.
(function () {
  'use strict';

  var NAMES = [
    'plugin:window|close', 'plugin:window|set_position', 'plugin:window|set_size',
    'plugin:window|set_focus', 'plugin:window|set_title', 'plugin:window|start_dragging',
    'plugin:webview|create_webview_window', 'plugin:event|listen', 'plugin:event|emit',
    'plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:shell|spawn',
    'plugin:shell|execute', 'plugin:shell|open', 'plugin:dialog|message', 'plugin:dialog|ask',
    'plugin:app|version', 'plugin:path|resolve_directory', 'plugin:', 'greet', '',
    'plugin:caja|abrir cajón ✓', '  nombre con espacios  ', 'say {} {0}', 'Plugin:window|close'
  ];

  function describe(reason) {
    if (reason instanceof Error) return {kind: 'Error', text: reason.message};
    return {kind: typeof reason, text: String(reason)};
  }

  // A promise that never settles would hold the whole run, so it is reported as pending.
  function settle(value) {
    var outcome = Promise.resolve(value).then(
      function (v) { return {state: 'fulfilled', value: String(v)}; },
      function (r) { var d = describe(r); return {state: 'rejected', kind: d.kind, text: d.text}; });
    var timeout = new Promise(function (resolve) { setTimeout(function () { resolve({state: 'pending'}); }, 3000); });
    return Promise.race([outcome, timeout]);
  }

  function attempt(action) {
    try { return settle(action()); } catch (e) { var d = describe(e); return Promise.resolve({state: 'threw', kind: d.kind, text: d.text}); }
  }

  function isNative(fn) { return typeof fn === 'function' && /\[native code\]/.test(Function.prototype.toString.call(fn)); }

  function popupAddress(name) {
    return (location.protocol === 'http:' ? location.origin : 'http://127.0.0.1:4317') + '/popup-' + name;
  }

  function loadFrame(frame) {
    return new Promise(function (resolve) {
      frame.addEventListener('load', function () { resolve(); }, {once: true});
      document.body.appendChild(frame);
    });
  }

  function syntheticClick(href, target) {
    var link = document.createElement('a');
    link.href = href;
    link.target = target;
    link.textContent = 'enlace';
    document.body.appendChild(link);
    var prevented = null;
    function observe(event) { prevented = event.defaultPrevented; }
    document.addEventListener('click', observe);
    link.click();
    document.removeEventListener('click', observe);
    link.remove();
    return {href: href, target: target, defaultPrevented: prevented};
  }

  async function automaticCases() {
    var results = {origin: location.origin, protocol: location.protocol};
    var internals = window.__ZELMO_INTERNALS__;
    results.internals = typeof internals;
    var invoke = internals ? internals.invoke : function () { return Promise.reject('no internals'); };

    results.invoke = [];
    for (var i = 0; i < NAMES.length; i++) {
      var name = NAMES[i];
      results.invoke.push({name: name, outcome: await attempt(function () {
        return invoke(name, {label: 'main', title: 'Hackeado', x: 0, y: 0, program: 'sh'});
      })});
    }
    results.repeated = [];
    for (var n = 0; n < 5; n++) results.repeated.push(await attempt(function () { return invoke('plugin:window|close'); }));
    results.nulName = await attempt(function () { return invoke('a\u0000b'); });
    results.uncloneable = await attempt(function () {
      return invoke('plugin:shell|spawn', {program: 'sh', onEvent: function () {}, node: document.body});
    });

    var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelmo;
    results.raw = [];
    var rawMessages = [
      {name: 'plugin:window|close', message: {cmd: 'plugin:window|close', args: {}}},
      {name: 'plugin:event|emit', message: 'plugin:event|emit'},
      {name: 'greet', message: {cmd: 'greet', args: {name: 'x'}}}
    ];
    for (var r = 0; r < rawMessages.length; r++) {
      var raw = rawMessages[r];
      results.raw.push({name: raw.name, outcome: await attempt(function () { return channel.postMessage(raw.message); })});
    }

    // A native alert would hold this script here until someone dismissed it.
    var before = performance.now();
    var returned = window.alert('x');
    var nextStatementRan = true;
    window.alert();
    window.alert({toString: function () { return 'objeto'; }});
    results.alert = {native: isNative(window.alert), returned: String(returned), nextStatementRan: nextStatementRan,
                     ms: performance.now() - before};

    var confirmed;
    try { confirmed = window.confirm('y'); } catch (e) { confirmed = e; }
    results.confirm = {native: isNative(window.confirm), isPromise: confirmed instanceof Promise,
                       outcome: await settle(confirmed)};
    results.prompt = {native: isNative(window.prompt)};

    results.links = [
      syntheticClick(popupAddress('link-http'), '_blank'),
      syntheticClick('https://example.invalid/popup-link-https', '_blank'),
      syntheticClick('mailto:ventas@example.invalid', '_blank'),
      syntheticClick('tel:+34600000000', '_blank'),
      syntheticClick(popupAddress('link-upper'), '_BLANK'),
      syntheticClick(popupAddress('link-named'), 'ventana')
    ];
    results.windowOpen = await attempt(function () { return window.open(popupAddress('open-auto')); });

    var frame = document.createElement('iframe');
    frame.src = 'frame.html';
    await loadFrame(frame);
    var inner = frame.contentWindow;
    results.frame = {
      internals: typeof inner.__ZELMO_INTERNALS__,
      alertNative: isNative(inner.alert),
      confirmNative: isNative(inner.confirm),
      outcome: inner.__ZELMO_INTERNALS__ ? await attempt(function () { return inner.__ZELMO_INTERNALS__.invoke('plugin:window|close'); }) : null,
      confirm: inner.__ZELMO_INTERNALS__ ? await attempt(function () { return inner.confirm('marco'); }) : null
    };
    frame.remove();

    // A frame made by script keeps its first, about:blank document: no load for the start-up
    // scripts to ride on. A native alert reached through it would block the whole page.
    var blank = document.createElement('iframe');
    document.body.appendChild(blank);
    var blankWindow = blank.contentWindow;
    results.blankFrame = {
      internals: typeof blankWindow.__ZELMO_INTERNALS__,
      alertNative: isNative(blankWindow.alert),
      confirmNative: isNative(blankWindow.confirm)
    };
    blank.remove();
    return results;
  }

  function post(path, body) {
    return fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
      .then(function () {}, function () {});
  }

  // One real click each (a middle click for one stage). The element fills the window, so a
  // click anywhere lands on it.
  var STAGES = [
    {name: 'link-blank-http', html: function () { return '<a href="/popup-click-link" target="_blank">enlace</a>'; }},
    {name: 'link-blank-mailto', html: function () { return '<a href="mailto:ventas@example.invalid" target="_blank">correo</a>'; }},
    {name: 'link-blank-upper', html: function () { return '<a href="/popup-click-upper" target="_BLANK">ENLACE</a>'; }},
    {name: 'link-named-target', html: function () { return '<a href="/popup-click-named" target="ventana">ventana</a>'; }},
    {name: 'link-blank-data', html: function () { return '<a href="data:text/html,popup" target="_blank">datos</a>'; }},
    {name: 'link-middle-click', html: function () { return '<a href="/popup-click-middle" target="_blank">enlace</a>'; }},
    {name: 'button-window-open', html: function () { return '<button type="button" id="opener">abrir</button>'; },
     setup: function (stage) {
       document.getElementById('opener').addEventListener('click', function () {
         var opened;
         try { opened = window.open('/popup-click-open', '_blank'); } catch (e) { opened = e; }
         stage.result.windowOpen = String(opened);
       });
     }},
    {name: 'form-blank', html: function () {
       return '<form action="/popup-click-form" method="post" target="_blank"><input type="hidden" name="a" value="1">' +
              '<button type="submit">enviar</button></form>';
     }}
  ];

  function runStage(index, done) {
    var holder = document.getElementById('stage');
    if (index >= STAGES.length) { holder.innerHTML = ''; done(); return; }
    var stage = STAGES[index];
    stage.result = {stage: stage.name, clicked: true};
    holder.innerHTML = stage.html();
    if (stage.setup) stage.setup(stage);
    function observe(event) {
      document.removeEventListener('click', observe);
      document.removeEventListener('auxclick', observe);
      stage.result.defaultPrevented = event.defaultPrevented;
      // Anything the click set off (a window, a navigation) has had its moment by now.
      setTimeout(function () {
        stage.result.location = location.href;
        post('/report', stage.result).then(function () { runStage(index + 1, done); });
      }, 400);
    }
    document.addEventListener('click', observe);
    document.addEventListener('auxclick', observe);
    post('/report', {stage: stage.name, ready: true});
  }

  // What a page would try on its own window once nothing else worked.
  function hostileWindowCalls() {
    var outcome = {stage: 'hostile'};
    ['moveTo', 'resizeTo', 'moveBy', 'resizeBy'].forEach(function (fn) {
      try { window[fn](fn.startsWith('move') ? 0 : 300, fn.startsWith('move') ? 0 : 200); outcome[fn] = 'called'; }
      catch (e) { outcome[fn] = describe(e).text; }
    });
    document.title = 'Hackeado';
    try { window.blur(); window.focus(); } catch (e) { outcome.focus = describe(e).text; }
    try { window.close(); outcome.close = 'called'; } catch (e) { outcome.close = describe(e).text; }
    setTimeout(function () {
      outcome.closed = window.closed;
      post('/report', outcome).then(clickAfterWindowCalls);
    }, 500);
  }

  // One more real click: the window still takes input after the page asked it to close.
  function clickAfterWindowCalls() {
    document.getElementById('stage').innerHTML = '<button type="button">sigo aqu\u00ed</button>';
    document.addEventListener('click', function () {
      post('/report', {stage: 'after-hostile', clicked: true, location: location.href});
    }, {once: true});
    post('/report', {stage: 'after-hostile', ready: true});
  }

  window.zelmoPermissionResults = automaticCases().then(function (results) { return results; },
    function (e) { return {failure: describe(e).text}; });

  if (location.protocol === 'http:') {
    window.zelmoPermissionResults.then(function (results) {
      results.stage = 'automatic';
      return post('/report', results);
    }).then(function () {
      runStage(0, hostileWindowCalls);
    });
  }
})();
