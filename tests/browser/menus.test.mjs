// Every menu item against the real backend: choosing it shuts its menu while the pointer
// still rests where the item was, also behind the dialog the item opened and after that
// dialog is closed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Session, closeBrowser } from './harness.mjs';

let s;
before(async () => {
  s = await Session.open();
  // File > Exit asks the window to close: note the request instead.
  await s.page.evaluate(() => { window.close = () => { window.__closeAsked = true; }; });
});
after(async () => {
  await s?.close();
  await closeBrowser();
});

const dropdownShown = (menu) => s.page.evaluate((name) => {
  const dropdown = document.querySelector(`.menu-item[data-menu="${name}"] > .dropdown`);
  return getComputedStyle(dropdown).display !== 'none';
}, menu);

async function waitMenuShut(menu, when) {
  await s.waitFor(async () => !(await dropdownShown(menu)), `the ${menu} menu shut ${when}`);
}

// [menu, item key, submenu key, the dialog it opens and the button that closes it]
const ITEMS = [
  ['file', 'menu.file.addFiles'],
  ['file', 'menu.file.addFolder'],
  ['file', 'menu.file.addUrl', null, ['#modal-url', '#btn-url-cancel']],
  ['file', 'menu.file.removeSelected'],
  ['file', 'menu.file.clearAll'],
  ['file', 'menu.file.exit'],
  ['convert', 'menu.convert.convertAll'],
  ['convert', 'menu.convert.pause'],
  ['convert', 'menu.convert.resume'],
  ['convert', 'menu.convert.cancel'],
  ['tools', 'menu.tools.openOutputFolder'],
  ['settings', 'menu.settings.preferences', null, ['#modal-settings', '#btn-settings-cancel']],
  ['settings', 'menu.settings.themeLight', 'menu.settings.theme'],
  ['settings', 'menu.settings.themeDark', 'menu.settings.theme'],
  ['help', 'menu.help.langZh', 'menu.help.language'],
  ['help', 'menu.help.langEn', 'menu.help.language'],
  ['help', 'menu.help.about', null, ['#modal-about', '#modal-about .modal-close']],
];

test('choosing a menu item shuts its menu, also behind and after its dialog', async () => {
  for (const [menu, key, submenu, dialog] of ITEMS) {
    const title = s.page.locator(`.menu-item[data-menu="${menu}"]`);
    await title.hover();
    await s.waitFor(() => dropdownShown(menu), `the ${menu} menu open`);
    if (submenu) await s.page.hover(`.menu-item[data-menu="${menu}"] [data-i18n="${submenu}"]`);
    // The pointer stays on the item after the click.
    await s.page.click(`.menu-item[data-menu="${menu}"] [data-i18n="${key}"]`);
    await waitMenuShut(menu, `after ${key}`);
    if (dialog) {
      const [overlay, close] = dialog;
      await s.waitFor(() => s.page.locator(overlay).isVisible(), `${overlay} open`);
      assert.equal(await dropdownShown(menu), false, `the ${menu} menu behind ${overlay}`);
      await s.page.click(close);
      await s.waitFor(async () => !(await s.page.locator(overlay).isVisible()), `${overlay} closed`);
      await waitMenuShut(menu, `after ${overlay} closed`);
    }
  }
  // Each item did its work: the language came back to English, the theme to dark, Exit asked.
  assert.equal(await s.page.evaluate(() => window.__closeAsked === true), true);
  assert.equal(await s.text('.menu-item[data-menu="file"] > span'), 'File');
  assert.equal(await s.page.evaluate(() => document.body.classList.contains('light-theme')), false);
  // A menu shut by a choice opens again once the pointer comes back to it.
  await s.page.mouse.move(2, 700);
  await s.page.hover('.menu-item[data-menu="help"]');
  await s.waitFor(() => dropdownShown('help'), 'the help menu open again');
});
