// Locale tables: one key set everywhere, matching placeholders, and every key the page uses exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { UI_DIR } from '../lib/browser.mjs';

const LOCALES = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko', 'de', 'fr', 'es'];
const tables = {};
for (const l of LOCALES) tables[l] = (await import(pathToFileURL(path.join(UI_DIR, 'locales', `${l}.js`)).href)).default;
const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every table carries exactly the English key set', () => {
  const en = Object.keys(tables.en).sort();
  assert.equal(en.length, 278);
  for (const l of LOCALES) {
    const keys = Object.keys(tables[l]).sort();
    assert.deepEqual(keys.filter((k) => !en.includes(k)), [], `${l} adds keys`);
    assert.deepEqual(en.filter((k) => !keys.includes(k)), [], `${l} lacks keys`);
    for (const k of keys) assert.ok(typeof tables[l][k] === 'string' && tables[l][k].trim(), `${l} ${k} is empty`);
  }
});

test('placeholders match the English text in every language', () => {
  for (const l of LOCALES) for (const [k, v] of Object.entries(tables.en)) {
    assert.deepEqual(placeholders(tables[l][k]), placeholders(v), `${l} ${k}`);
  }
});

test('every key the page names exists in the tables', () => {
  // icons.js and presets.js hold icon names and quick-key ids that look like keys.
  const pageFiles = readdirSync(UI_DIR).filter((f) => f === 'index.html' || (f.endsWith('.js') && !['icons.js', 'presets.js'].includes(f)));
  const sources = pageFiles.map((f) => readFileSync(path.join(UI_DIR, f), 'utf8')).join('\n');
  const used = new Set();
  for (const m of sources.matchAll(/data-i18n(?:-placeholder|-aria-label|-title)?="([^"$]+)"/g)) used.add(m[1]);
  for (const m of sources.matchAll(/\bt\(\s*'([a-zA-Z_.]+)'/g)) used.add(m[1]);
  for (const m of sources.matchAll(/'((?:nav|window|header|search|footer|perm|display|pen|sidebar|pencil|gestures|update|general|modal|shortcut)\.[a-zA-Z_.]+)'/g)) used.add(m[1]);
  const missing = [...used].filter((k) => !k.endsWith('.') && !Object.hasOwn(tables.en, k));
  assert.deepEqual(missing, []);
  assert.ok(used.size > 150, `only ${used.size} keys found in the page sources`);
});

test('translated tables are translations, not copies of English', () => {
  for (const l of LOCALES.filter((x) => x !== 'en')) {
    const same = Object.keys(tables.en).filter((k) => tables[l][k] === tables.en[k]);
    assert.ok(same.length < 60, `${l} keeps ${same.length} English texts`);
  }
});
