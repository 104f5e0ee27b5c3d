// Put before the page's own scripts by serve.py when a test asks for it (OrlaTessaHarness holds
// the query's settings). It reports what the page shows, one line per change, in order:
// "status: TEXT", "version: TEXT", "lang: de", "journal: RECORDS RESULT", and presses Update like an owner once it is
// enabled (press=1). no-webusb=1 takes the WebUSB API away, as a browser without it is.
(() => {
  const settings = OrlaTessaHarness;
  if (settings['no-webusb'] === '1')
    delete Navigator.prototype.usb;
  let chain = Promise.resolve();
  const post = (line) => {
    chain = chain.then(() => fetch('/log', { method: 'POST', body: line }).catch(() => {}));
  };
  let pressed = false;
  window.addEventListener('DOMContentLoaded', () => {
    const watch = (id, name) => {
      const element = document.getElementById(id);
      let last = null;
      const report = () => {
        if (element.textContent !== last) {
          last = element.textContent;
          post(name + ': ' + last);
        }
      };
      new MutationObserver(report).observe(element, { childList: true, characterData: true, subtree: true });
    };
    watch('status', 'status');
    // The update journal the page keeps in the browser's storage: its records, once the page has
    // had time to keep the last one.
    new MutationObserver(() => setTimeout(() => {
      const journal = window.localStorage.getItem('orla-tessa-update.journal') || '';
      const records = journal.split('\n').filter((line) => line.trim() !== '');
      post('journal: ' + records.length + (records.length ? ' ' + JSON.parse(records[records.length - 1]).result : ''));
    }, 100)).observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    watch('version', 'version');
    const button = document.getElementById('update');
    new MutationObserver(() => {
      if (settings.press === '1' && !pressed && !button.disabled) {
        pressed = true;
        post('pressed: Update');
        // As an owner does: the button takes the focus and the click.
        setTimeout(() => { button.focus(); button.click(); }, 0);
      }
    }).observe(button, { attributes: true, attributeFilter: ['disabled'] });
    new MutationObserver(() => post('lang: ' + document.documentElement.lang))
      .observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  });
})();
