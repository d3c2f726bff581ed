// The login page: its texts in the browser's language, and the error line
// after a failed login ("/login?e=1").
(function () {
  'use strict';
  var zh = (navigator.language || '').toLowerCase().indexOf('zh') === 0;
  var dict = {};
  function t(key) {
    if (zh) return key;
    return Object.prototype.hasOwnProperty.call(dict, key) && typeof dict[key] === 'string' ? dict[key] : key;
  }
  function apply() {
    var nodes = document.querySelectorAll('[data-t]');
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].getAttribute('data-t'));
    document.title = t('媒体库');
    document.documentElement.lang = zh ? 'zh-CN' : 'en';
    if (new URLSearchParams(location.search).has('e')) document.getElementById('err').hidden = false;
  }
  fetch('/app/i18n', { cache: 'force-cache' })
    .then(function (r) { return r.ok ? r.json() : {}; })
    .then(function (d) { if (d && typeof d === 'object' && !Array.isArray(d)) dict = d; }, function () {})
    .then(apply, apply);
})();
