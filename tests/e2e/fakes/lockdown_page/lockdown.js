// Reports what happens to this page to the fake service (POST /report), beats once every
// 300 ms with its location and size, and runs what the test asks through the beats' answers.
(function () {
  'use strict';
  var instance = Math.random().toString(36).slice(2);
  var beat = 0;

  function sizes() {
    return {
      innerWidth: window.innerWidth, innerHeight: window.innerHeight, devicePixelRatio: window.devicePixelRatio,
      scale: window.visualViewport ? window.visualViewport.scale : null
    };
  }

  function report(record, then) {
    record.instance = instance;
    record.location = location.href;
    var request = new XMLHttpRequest();
    request.open('POST', '/report');
    request.setRequestHeader('Content-Type', 'application/json');
    request.onload = function () { if (then) then(request.responseText); };
    request.send(JSON.stringify(record));
  }

  // The first page of the service leads on to the till's own page, so the history holds two
  // service pages, as it would after a shop assistant signs in.
  // (Once loaded: a page that moves on while it loads replaces its own entry.)
  if (location.pathname === '/' && !sessionStorage.getItem('started')) {
    sessionStorage.setItem('started', 'yes');
    window.addEventListener('load', function () { setTimeout(function () { location.assign('/caja'); }, 0); });
    return;
  }

  function rect(id) {
    var box = document.getElementById(id).getBoundingClientRect();
    return {x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)};
  }

  function run(command) {
    if (command.navigate !== undefined) {
      // Only once the report is in: a navigation that starts may cancel a request under way.
      report({event: 'navigating', to: command.navigate}, function () { location.href = command.navigate; });
    }
  }

  document.addEventListener('contextmenu', function (event) {
    report({event: 'contextmenu', beat: beat, defaultPrevented: event.defaultPrevented});
  });
  document.addEventListener('click', function (event) {
    report({event: 'click', beat: beat, button: event.button});
  });
  ['dragenter', 'drop'].forEach(function (name) {
    document.addEventListener(name, function () { report({event: name}); });
  });
  document.getElementById('file').addEventListener('change', function (event) {
    var files = event.target.files;
    report({event: 'file-chosen', names: Array.prototype.map.call(files, function (f) { return f.name; })});
  });

  function settle(results, name, value) {
    if (name in results) return;
    results[name] = value;
    if (Object.keys(results).length === 4) report({event: 'permissions', results: results});
  }

  document.getElementById('permissions').addEventListener('click', function () {
    var results = {};
    try {
      document.addEventListener('pointerlockchange', function () {
        settle(results, 'pointerLock', document.pointerLockElement ? 'granted' : 'released');
      });
      document.addEventListener('pointerlockerror', function () { settle(results, 'pointerLock', 'denied'); });
      document.body.requestPointerLock();
    } catch (error) {
      settle(results, 'pointerLock', 'error ' + error.name);
    }
    if (window.Notification) {
      Promise.resolve(Notification.requestPermission()).then(function (answer) {
        settle(results, 'notifications', answer);
      }, function (error) { settle(results, 'notifications', 'error ' + error.name); });
    } else {
      settle(results, 'notifications', 'unavailable');
    }
    navigator.geolocation.getCurrentPosition(function () { settle(results, 'location', 'granted'); },
      function (error) { settle(results, 'location', error.code === error.PERMISSION_DENIED ? 'denied' : 'error ' + error.code); },
      {timeout: 60000});
    if (navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
      navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(function () {
        settle(results, 'camera', 'granted');
      }, function (error) { settle(results, 'camera', error.name === 'NotAllowedError' ? 'denied' : 'error ' + error.name); });
    } else {
      settle(results, 'camera', 'unavailable');
    }
  });

  report({event: 'loaded', history: history.length, sizes: sizes(),
          areas: {download: rect('download'), permissions: rect('permissions'), upload: rect('upload'), plain: rect('plain')}});
  setInterval(function () {
    beat += 1;
    report({event: 'alive', beat: beat, sizes: sizes()}, function (answer) {
      if (answer) run(JSON.parse(answer));
    });
  }, 300);
})();
