// Run in the program's other pages (TAVIX_E2E_PANEL_SCRIPT); acts only in
// the vault panel. Reports a line whenever what a user would see changes:
// the view up, the element with the focus while the window has it, whether
// a one-time code is on screen, the theme. Reading the document is all it
// does: no vault command, so it never counts as use of the vault.
if (location.pathname.endsWith('/vault.html')) (() => {
  let last = '';
  const look = () => {
    const id = (x) => document.getElementById(x);
    const view = ['setup', 'lock', 'main'].find((v) => id('vt-' + v) && !id('vt-' + v).hidden) || '';
    const a = document.activeElement;
    const code = id('vt-totp-code');
    const now = JSON.stringify({
      vault: view,
      focus: document.hasFocus() && a ? a.id || a.className || a.tagName : '',
      code: !!code && code.textContent !== '',
      theme: document.documentElement.dataset.theme || '',
    });
    if (now === last) return;
    last = now;
    invoke('__e2e_report', JSON.parse(now));
  };
  setInterval(look, 50);
})();
