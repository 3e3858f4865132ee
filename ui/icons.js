// Line icons drawn in the current text colour. Navigation icons sit on a 24-unit
// grid, the tablet symbol names on a 20-unit grid.

const NAV = {
  'lucide:arrow-up': '<path d="M12 19V5"/><path d="m5 12 7-7 7 7"/>',
  'lucide:monitor': '<rect x="2.5" y="3.5" width="19" height="13" rx="2"/><path d="M8 21h8"/><path d="M12 16.5V21"/>',
  'lucide:pencil': '<path d="M16.9 3.6a2.1 2.1 0 0 1 3 3L7.6 18.9 3.5 20.5l1.6-4.1Z"/><path d="m14.5 6 3.5 3.5"/>',
  'lucide:panel-left': '<rect x="3" y="3.5" width="18" height="17" rx="2.5"/><path d="M9.5 3.5v17"/>',
  'lucide:pointer': '<path d="M9 11V5.5a1.5 1.5 0 0 1 3 0V10"/><path d="M12 9.5a1.5 1.5 0 0 1 3 0V11"/><path d="M15 10.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1.2a6 6 0 0 1-4.6-2.2L4 16a1.6 1.6 0 0 1 2.4-2.1L9 16"/>',
  'lucide:settings': '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z"/>',
};

const SYMBOLS = {
  command: '<path d="M7 7h6v6H7z"/><path d="M7 7V5.5A2 2 0 1 0 5.5 7H7m6 0V5.5A2 2 0 1 1 14.5 7H13m0 6v1.5a2 2 0 1 0 1.5-1.5H13m-6 0v1.5A2 2 0 1 1 5.5 13H7"/>',
  'paintbrush.pointed': '<path d="M16.5 3.5 9 11l0 0 0 0 .2 1.8 1.8.2 7.5-7.5a1.4 1.4 0 0 0-2-2Z"/><path d="M9.2 12.8c-2.2-.4-4.2 1-4.4 3.2L4 17.5c2.8.5 5.6-.6 6.2-3.1"/>',
  eraser: '<path d="m8 16.5-4.2-4.2a1.5 1.5 0 0 1 0-2.1l6.4-6.4a1.5 1.5 0 0 1 2.1 0l4.2 4.2a1.5 1.5 0 0 1 0 2.1L10.6 16.5Z"/><path d="M8 16.5h8.5"/><path d="m6.5 8 6 6"/>',
  eyedropper: '<path d="m11.5 5.5 3 3"/><path d="M13 4l1.8-1.8a1.8 1.8 0 0 1 2.5 2.5L15.5 6.5l.7.7-1.4 1.4-3.5-3.5L12.7 3.7Z"/><path d="m11.3 7.3-6.8 6.8-.8 2.6 1.2 1.2 2.6-.8 6.8-6.8"/>',
  'arrow.uturn.backward': '<path d="M7 4 3.5 7.5 7 11"/><path d="M3.5 7.5h8.5a4.5 4.5 0 0 1 0 9H8"/>',
  'arrow.uturn.forward': '<path d="m13 4 3.5 3.5L13 11"/><path d="M16.5 7.5H8a4.5 4.5 0 0 0 0 9h4"/>',
  'plus.circle': '<circle cx="10" cy="10" r="7"/><path d="M10 7v6M7 10h6"/>',
  'minus.circle': '<circle cx="10" cy="10" r="7"/><path d="M7 10h6"/>',
  'square.and.arrow.down': '<path d="M7 8H5.5A1.5 1.5 0 0 0 4 9.5v6A1.5 1.5 0 0 0 5.5 17h9a1.5 1.5 0 0 0 1.5-1.5v-6A1.5 1.5 0 0 0 14.5 8H13"/><path d="M10 3v9"/><path d="m7 9 3 3 3-3"/>',
  'hand.draw': '<path d="M3 14c2-3 4-4 5-3s-1 3 1 3 4-6 6-5-2 5 0 5 2-1 2-1"/>',
  'hand.raised': '<path d="M7 10V5a1.2 1.2 0 0 1 2.4 0v4.5"/><path d="M9.4 9V3.8a1.2 1.2 0 0 1 2.4 0V9"/><path d="M11.8 9V4.8a1.2 1.2 0 0 1 2.4 0V11"/><path d="M14.2 8a1.2 1.2 0 0 1 2.3.5V12a5.5 5.5 0 0 1-5.5 5.5H10a5 5 0 0 1-4.1-2.2L3.6 12a1.3 1.3 0 0 1 2-1.6L7 12"/>',
  scissors: '<circle cx="5.5" cy="6" r="2.3"/><circle cx="5.5" cy="14" r="2.3"/><path d="M7.5 7.2 17 14M7.5 12.8 17 6"/>',
  'wand.and.stars': '<path d="m3.5 16.5 9-9 1.5 1.5-9 9Z"/><path d="M14 3v2.5M12.8 4.2h2.5M17 7.5v2M16 8.5h2M9 2.5v1.5M8.2 3.2h1.6"/>',
  sparkles: '<path d="M8.5 3.5 10 7.5l4 1.5-4 1.5-1.5 4-1.5-4-4-1.5 4-1.5Z"/><path d="M15 12.5l.8 1.7 1.7.8-1.7.8-.8 1.7-.8-1.7-1.7-.8 1.7-.8Z"/>',
  eye: '<path d="M2.5 10S5.2 4.8 10 4.8 17.5 10 17.5 10 14.8 15.2 10 15.2 2.5 10 2.5 10Z"/><circle cx="10" cy="10" r="2.4"/>',
  'eye.slash': '<path d="M8.2 5A7 7 0 0 1 10 4.8c4.8 0 7.5 5.2 7.5 5.2a13 13 0 0 1-1.9 2.6M12.5 14.6a6.6 6.6 0 0 1-2.5.6C5.2 15.2 2.5 10 2.5 10a13 13 0 0 1 3-3.6"/><path d="M8.3 8.3a2.4 2.4 0 0 0 3.4 3.4"/><path d="m3 3 14 14"/>',
  'square.stack.3d.up': '<path d="m10 3 7 3.5-7 3.5-7-3.5Z"/><path d="m3 10 7 3.5 7-3.5"/><path d="m3 13.5 7 3.5 7-3.5"/>',
  'plus.square.on.square': '<rect x="7" y="7" width="10" height="10" rx="2"/><path d="M13 4.5A1.5 1.5 0 0 0 11.5 3h-7A1.5 1.5 0 0 0 3 4.5v7A1.5 1.5 0 0 0 4.5 13"/><path d="M12 9.5v5M9.5 12h5"/>',
  crop: '<path d="M5.5 2.5v10.5a1.5 1.5 0 0 0 1.5 1.5h10.5"/><path d="M2.5 5.5h10.5a1.5 1.5 0 0 1 1.5 1.5v10.5"/>',
  'arrow.up.left.and.arrow.down.right': '<path d="M3.5 8V3.5H8M3.5 3.5l5 5M16.5 12v4.5H12M16.5 16.5l-5-5"/>',
  'magnifyingglass.circle': '<circle cx="10" cy="10" r="7.5"/><circle cx="9.3" cy="9.3" r="2.8"/><path d="m11.4 11.4 2.3 2.3"/>',
  lasso: '<ellipse cx="10.5" cy="8" rx="6.5" ry="4.5"/><path d="M6 11.2c-1.2.8-1.5 2-.7 2.8s2.2.5 2.2 1.5-1 1.8-2.2 2"/>',
  'drop.fill': '<path d="M10 2.8S5 8.6 5 12a5 5 0 0 0 10 0c0-3.4-5-9.2-5-9.2Z" fill="currentColor"/>',
  'rotate.right': '<path d="M15.5 4v4h-4"/><path d="M15.2 8A6 6 0 1 0 16 12"/>',
  'chevron.down': '<path d="m5 7.5 5 5 5-5"/>',
  'chevron.up': '<path d="m5 12.5 5-5 5 5"/>',
  'chevron.right': '<path d="m7.5 5 5 5-5 5"/>',
  checkmark: '<path d="m4.5 10.5 3.5 3.5 7.5-8"/>',
  xmark: '<path d="m5 5 10 10M15 5 5 15"/>',
  magnifyingglass: '<circle cx="8.5" cy="8.5" r="5"/><path d="m12.2 12.2 4.3 4.3"/>',
  'plus.magnifyingglass': '<circle cx="8.5" cy="8.5" r="5"/><path d="m12.2 12.2 4.3 4.3M8.5 6.3v4.4M6.3 8.5h4.4"/>',
  'minus.magnifyingglass': '<circle cx="8.5" cy="8.5" r="5"/><path d="m12.2 12.2 4.3 4.3M6.3 8.5h4.4"/>',
  'xmark.square': '<rect x="3.5" y="3.5" width="13" height="13" rx="2.5"/><path d="m7.5 7.5 5 5m0-5-5 5"/>',
  'xmark.circle': '<circle cx="10" cy="10" r="7"/><path d="m7.5 7.5 5 5m0-5-5 5"/>',
  'checkmark.square': '<rect x="3.5" y="3.5" width="13" height="13" rx="2.5"/><path d="m7 10.2 2.2 2.2L13.2 8"/>',
  'plus.square': '<rect x="3.5" y="3.5" width="13" height="13" rx="2.5"/><path d="M10 7v6M7 10h6"/>',
  trash: '<path d="M4 5.5h12M8 5.5V4h4v1.5"/><path d="M5.5 5.5l.8 10.3a1.5 1.5 0 0 0 1.5 1.2h4.4a1.5 1.5 0 0 0 1.5-1.2l.8-10.3"/>',
  'doc.on.doc': '<rect x="7" y="6" width="9" height="11" rx="1.8"/><path d="M13 6V4.8A1.8 1.8 0 0 0 11.2 3H5.8A1.8 1.8 0 0 0 4 4.8v7.4A1.8 1.8 0 0 0 5.8 14H7"/>',
  'doc.on.clipboard': '<rect x="4.5" y="4" width="11" height="13" rx="2"/><path d="M7.5 4V3h5v1"/><path d="M7.5 9h5M7.5 12h5"/>',
  'delete.left': '<path d="M7 4.5h9A1.5 1.5 0 0 1 17.5 6v8a1.5 1.5 0 0 1-1.5 1.5H7L2.5 10Z"/><path d="m9.5 8 4 4m0-4-4 4"/>',
  escape: '<path d="M4 4h6M4 4v6M4 4l6.5 6.5"/><path d="M12 5.5a6 6 0 1 1-6.5 6.5"/>',
  'pencil.tip': '<path d="m10 2.5 4.5 9.5-4.5 5.5L5.5 12Z"/><path d="M7.5 8h5"/>',
  'circle.dashed': '<circle cx="10" cy="10" r="6.5" stroke-dasharray="2.6 2.4"/>',
  'dial.medium': '<circle cx="10" cy="10" r="6.5"/><path d="M10 10 7 6.8"/><path d="M5 14.5h10"/>',
  'switch.2': '<circle cx="6" cy="6" r="2"/><circle cx="14" cy="14" r="2"/><path d="M8 6h8M4 14h8"/>',
  scope: '<circle cx="10" cy="10" r="6"/><circle cx="10" cy="10" r="1.5"/><path d="M10 2v3M10 15v3M2 10h3M15 10h3"/>',
  [ 'arrow.left.and.right.righttriangle.left.righttriangle.right' ]: '<path d="M10 3v14" stroke-dasharray="2 2"/><path d="M7.5 6 3 14h4.5ZM12.5 6 17 14h-4.5Z"/>',
  keyboard: '<rect x="2.5" y="5" width="15" height="10" rx="2"/><path d="M5.5 8h1M9.5 8h1M13.5 8h1M5.5 11h.5M14 11h.5M8 11.5h4"/>',
  'exclamationmark.triangle': '<path d="M10 3.3 17.5 16H2.5Z"/><path d="M10 8v3.5M10 13.6v.1"/>',
  'info.circle': '<circle cx="10" cy="10" r="7"/><path d="M10 9v4.5M10 6.4v.1"/>',
  'arrow.up.circle': '<circle cx="10" cy="10" r="7"/><path d="M10 13.5v-7M7 9.3l3-2.8 3 2.8"/>',
  'rectangle.on.rectangle': '<rect x="2.5" y="4" width="11" height="8" rx="1.5"/><path d="M6.5 15h9a2 2 0 0 0 2-2V7.5"/>',
  'rectangle.split.2x1': '<rect x="2.5" y="4.5" width="15" height="10" rx="1.8"/><path d="M10 4.5v10"/>',
  'display': '<rect x="2.5" y="3.5" width="15" height="10" rx="1.6"/><path d="M7 16.5h6M10 13.5v3"/>',
  'ipad': '<rect x="4" y="2.5" width="12" height="15" rx="2"/><path d="M9 15h2"/>',
  'cable': '<path d="M6 3v4M9 3v4M5 7h5v3a2.5 2.5 0 0 1-5 0Z"/><path d="M7.5 12.5V14a3 3 0 0 0 3 3h2a3 3 0 0 0 3-3V5"/>',
  'gearshape': '<circle cx="10" cy="10" r="2.5"/><path d="M10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4"/>',
  'line.3.horizontal': '<path d="M4 6h12M4 10h12M4 14h12"/>',
  'window.minimize': '<path d="M5 10h10"/>',
  'window.maximize': '<rect x="5" y="5" width="10" height="10" rx="1"/>',
  'window.restore': '<rect x="5" y="7" width="8" height="8" rx="1"/><path d="M7.5 7V5.8A.8.8 0 0 1 8.3 5h5.9a.8.8 0 0 1 .8.8v5.9a.8.8 0 0 1-.8.8H13"/>',
  'window.close': '<path d="m5.5 5.5 9 9M14.5 5.5l-9 9"/>',
  'line.diagonal': '<path d="M4 16 16 4"/>',
  'grip': '<circle cx="7.5" cy="6" r=".9" fill="currentColor"/><circle cx="12.5" cy="6" r=".9" fill="currentColor"/><circle cx="7.5" cy="10" r=".9" fill="currentColor"/><circle cx="12.5" cy="10" r=".9" fill="currentColor"/><circle cx="7.5" cy="14" r=".9" fill="currentColor"/><circle cx="12.5" cy="14" r=".9" fill="currentColor"/>',
  'folder': '<path d="M2.5 6A1.5 1.5 0 0 1 4 4.5h3.5l1.5 2h7A1.5 1.5 0 0 1 17.5 8v6.5A1.5 1.5 0 0 1 16 16H4a1.5 1.5 0 0 1-1.5-1.5Z"/>',
  'globe': '<circle cx="10" cy="10" r="7"/><path d="M3 10h14M10 3c2 2 2.8 4.5 2.8 7S12 15 10 17c-2-2-2.8-4.5-2.8-7S8 5 10 3Z"/>',
  'app': '<rect x="3.5" y="3.5" width="13" height="13" rx="3.5"/>',
  'doc.on.clipboard.fill': '<rect x="4.5" y="4" width="11" height="13" rx="2"/><path d="M7.5 4V3h5v1"/>',
};

export const AVAILABLE_SYMBOLS = Object.freeze([
  'command', 'paintbrush.pointed', 'eraser', 'eyedropper', 'arrow.uturn.backward', 'arrow.uturn.forward',
  'plus.circle', 'minus.circle', 'square.and.arrow.down', 'hand.draw', 'hand.raised', 'scissors',
  'wand.and.stars', 'sparkles', 'eye', 'eye.slash', 'square.stack.3d.up', 'plus.square.on.square', 'crop',
  'arrow.up.left.and.arrow.down.right', 'magnifyingglass.circle', 'lasso', 'drop.fill', 'rotate.right',
]);

export function renderIcon(name, cls = 'icon') {
  const nav = typeof name === 'string' && name.startsWith('lucide:');
  const body = nav ? (NAV[name] || NAV['lucide:settings']) : (SYMBOLS[name] || SYMBOLS.command);
  const box = nav ? 24 : 20;
  const width = nav ? 1.75 : 1.5;
  return `<svg class="${cls}" viewBox="0 0 ${box} ${box}" fill="none" stroke="currentColor" stroke-width="${width}" ` +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;
}
