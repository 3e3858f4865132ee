// Language matching, lookup with Windows variants, and static translation.
import en from './locales/en.js';
import zhHans from './locales/zh-Hans.js';
import zhHant from './locales/zh-Hant.js';
import ja from './locales/ja.js';
import ko from './locales/ko.js';
import de from './locales/de.js';
import fr from './locales/fr.js';
import es from './locales/es.js';

export const TABLES = { en, 'zh-Hans': zhHans, 'zh-Hant': zhHant, ja, ko, de, fr, es };
export const LOCALES = Object.keys(TABLES);

const platformText = (() => {
  const nav = typeof navigator === 'object' ? navigator : {};
  return String(nav.platform || '') || String(nav.userAgent || '');
})();
export const IS_MAC = /mac|iphone|ipad|ipod/i.test(platformText);

export function mapLanguageTag(tag) {
  if (typeof tag !== 'string') return null;
  const t = tag.trim().toLowerCase().replace(/_/g, '-');
  if (!t) return null;
  if (['zh-hant', 'zh-tw', 'zh-hk', 'zh-mo'].some((p) => t.startsWith(p))) return 'zh-Hant';
  if (['zh-hans', 'zh-cn', 'zh-sg'].some((p) => t.startsWith(p)) || t === 'zh' || t.startsWith('zh-')) return 'zh-Hans';
  for (const code of ['ja', 'ko', 'de', 'fr', 'es', 'en']) {
    if (t === code || t.startsWith(code + '-')) return code;
  }
  return null;
}

export function resolveLocale(input) {
  const list = Array.isArray(input) ? input : typeof input === 'string' ? [input] : [];
  for (const tag of list) {
    const hit = mapLanguageTag(tag);
    if (hit) return hit;
  }
  return 'en';
}

function initialLanguages() {
  try {
    if (location.protocol !== 'slatewing:') {
      const lang = new URLSearchParams(location.search).get('lang');
      if (lang) return [lang];
    }
  } catch { /* no location */ }
  const nav = typeof navigator === 'object' ? navigator : {};
  if (Array.isArray(nav.languages) && nav.languages.length) return [...nav.languages];
  if (nav.language) return [nav.language];
  return ['en'];
}

let current = resolveLocale(initialLanguages());

export const getLocale = () => current;

export function setPreferredLanguages(list) {
  const next = resolveLocale(list);
  if (next === current) return false;
  current = next;
  if (typeof document === 'object') applyStaticTranslations();
  return true;
}

const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export function t(key, values) {
  const table = TABLES[current] || en;
  let k = key;
  if (!IS_MAC && has(table, key + '.windows')) k = key + '.windows';
  let text = has(table, k) ? table[k] : has(en, k) ? en[k] : key;
  if (values && typeof values === 'object') {
    // One pass: inserted values are never expanded again.
    text = text.replace(/\{(\w+)\}/g, (m, name) => (has(values, name) ? String(values[name]) : m));
  }
  return text;
}

export function applyStaticTranslations(root = document) {
  if (root === document) document.documentElement.lang = current;
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = t(el.dataset.i18nPlaceholder);
  for (const el of root.querySelectorAll('[data-i18n-aria-label]')) el.setAttribute('aria-label', t(el.dataset.i18nAriaLabel));
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
}
