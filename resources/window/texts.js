// The page's texts: the locale file that `dovrane serve` chose, handed in
// with the page (the same texts and fallbacks as the program's own).
const table = JSON.parse(document.getElementById('dovrane-texts').textContent || '{}');

export const lang = table['window.lang'] || 'en';

// The text of `key` with its parameters put in as the program's bundles do:
// "%S" takes the next parameter, "%1$S" the first, "%%" is a percent sign.
export function t(key, ...params) {
  const text = table[key];
  if (text === undefined) return key;
  let next = 0;
  return text.replace(/%(?:(\d+)\$)?S|%%/g, (match, index) => {
    if (match === '%%') return '%';
    const at = index ? Number(index) - 1 : next++;
    return at < params.length ? String(params[at]) : match;
  });
}

export function has(key) {
  return table[key] !== undefined;
}

// Fills every element that names its text (data-text) or its label for
// screen readers (data-label).
export function applyTexts(root) {
  for (const element of root.querySelectorAll('[data-text]')) {
    element.textContent = t(element.dataset.text);
  }
  for (const element of root.querySelectorAll('[data-label]')) {
    element.setAttribute('aria-label', t(element.dataset.label));
  }
}

const numbers = new Intl.NumberFormat(lang, { maximumFractionDigits: 1 });

export function bytes(count) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Number(count) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${numbers.format(value)} ${units[unit]}`;
}

export function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

export function when(iso) {
  if (!iso) return '';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? String(iso)
    : date.toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' });
}
