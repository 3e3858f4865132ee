// Tablet key codes, modifier bits, chord formatting and the preset quick-key library.
import { IS_MAC } from './i18n.js';

export const MOD = Object.freeze({ COMMAND: 1, SHIFT: 2, OPTION: 4, CONTROL: 8, SPACE: 16 });

export const KC = Object.freeze({
  a: 0, s: 1, d: 2, f: 3, h: 4, g: 5, z: 6, x: 7, c: 8, v: 9, b: 11, q: 12, w: 13, e: 14, r: 15,
  y: 16, t: 17, one: 18, two: 19, three: 20, four: 21, six: 22, five: 23, equal: 24, nine: 25,
  seven: 26, minus: 27, eight: 28, zero: 29, rightBracket: 30, o: 31, u: 32, leftBracket: 33,
  i: 34, p: 35, returnKey: 36, l: 37, j: 38, quote: 39, k: 40, semicolon: 41, backslash: 42,
  comma: 43, slash: 44, n: 45, m: 46, period: 47, tab: 48, space: 49, grave: 50, delete: 51,
  escape: 53, forwardDelete: 117, leftArrow: 123, rightArrow: 124, downArrow: 125, upArrow: 126,
  none: 0xffff,
});

const DISPLAY = new Map();
for (const ch of 'abcdefghijklmnopqrstuvwxyz') DISPLAY.set(KC[ch], ch.toUpperCase());
['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'].forEach((n, i) => DISPLAY.set(KC[n], String(i)));
for (const [name, text] of [
  ['equal', '='], ['minus', '-'], ['rightBracket', ']'], ['leftBracket', '['], ['quote', "'"],
  ['semicolon', ';'], ['backslash', '\\'], ['comma', ','], ['slash', '/'], ['period', '.'], ['grave', '`'],
  ['returnKey', '⏎'], ['tab', '⇥'], ['space', '␣'], ['delete', '⌫'], ['escape', '⎋'], ['forwardDelete', '⌦'],
  ['leftArrow', '←'], ['rightArrow', '→'], ['downArrow', '↓'], ['upArrow', '↑'], ['none', ''],
]) DISPLAY.set(KC[name], text);

export function keyCodeToDisplayName(code) {
  return DISPLAY.has(code) ? DISPLAY.get(code) : `K${code}`;
}

const CAPS = new Map([
  [KC.space, 'Space'], [KC.tab, 'Tab'], [KC.escape, 'Esc'], [KC.returnKey, '↩'], [KC.delete, '⌫'],
  [KC.forwardDelete, '⌦'], [KC.equal, '+'], [KC.leftArrow, '←'], [KC.rightArrow, '→'],
  [KC.downArrow, '↓'], [KC.upArrow, '↑'], [KC.none, ''],
]);

const CHARS = new Map();
for (const ch of 'abcdefghijklmnopqrstuvwxyz') CHARS.set(ch, KC[ch]);
['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'].forEach((n, i) => CHARS.set(String(i), KC[n]));
for (const [text, code] of [
  ['=', KC.equal], ['+', KC.equal], ['-', KC.minus], [']', KC.rightBracket], ['[', KC.leftBracket],
  ["'", KC.quote], [';', KC.semicolon], ['\\', KC.backslash], [',', KC.comma], ['/', KC.slash],
  ['.', KC.period], ['`', KC.grave], [' ', KC.space], ['space', KC.space], ['tab', KC.tab],
  ['enter', KC.returnKey], ['return', KC.returnKey], ['backspace', KC.delete], ['delete', KC.delete],
  ['escape', KC.escape], ['esc', KC.escape], ['arrowleft', KC.leftArrow], ['arrowright', KC.rightArrow],
  ['arrowdown', KC.downArrow], ['arrowup', KC.upArrow],
]) CHARS.set(text, code);

export function charToKeyCode(text) {
  if (typeof text !== 'string') return null;
  const raw = text === ' ' ? ' ' : text.trim().toLowerCase();
  return CHARS.has(raw) ? CHARS.get(raw) : null;
}

const CODES = {
  Space: KC.space, Backspace: KC.delete, Delete: KC.forwardDelete, Enter: KC.returnKey, Tab: KC.tab,
  Escape: KC.escape, BracketLeft: KC.leftBracket, BracketRight: KC.rightBracket, Minus: KC.minus,
  Equal: KC.equal, Slash: KC.slash, Backslash: KC.backslash, Comma: KC.comma, Period: KC.period,
  Semicolon: KC.semicolon, Quote: KC.quote, Backquote: KC.grave, ArrowLeft: KC.leftArrow,
  ArrowRight: KC.rightArrow, ArrowDown: KC.downArrow, ArrowUp: KC.upArrow,
};
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'OS', 'AltGraph', 'CapsLock', 'Fn']);

export function eventToKeyCode(event) {
  const code = typeof event?.code === 'string' ? event.code : '';
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return KC[m[1].toLowerCase()];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return CHARS.get(m[1]);
  if (Object.prototype.hasOwnProperty.call(CODES, code)) return CODES[code];
  const key = typeof event?.key === 'string' ? event.key : '';
  if (!key || MODIFIER_KEYS.has(key) || /^F\d+$/.test(key)) return null;
  return charToKeyCode(key);
}

export function eventModifiers(event) {
  let mask = 0;
  if (event?.ctrlKey) mask |= IS_MAC ? MOD.CONTROL : MOD.COMMAND;
  if (event?.metaKey) mask |= IS_MAC ? MOD.COMMAND : MOD.CONTROL;
  if (event?.altKey) mask |= MOD.OPTION;
  if (event?.shiftKey) mask |= MOD.SHIFT;
  return mask;
}

export function shortcutToKeycaps(code, mask) {
  const caps = [];
  const m = Number(mask) || 0;
  if (IS_MAC) {
    if (m & MOD.CONTROL) caps.push('⌃');
    if (m & MOD.OPTION) caps.push('⌥');
    if (m & MOD.COMMAND) caps.push('⌘');
    if (m & MOD.SHIFT) caps.push('⇧');
  } else {
    if (m & MOD.COMMAND) caps.push('Ctrl');
    if (m & MOD.CONTROL) caps.push('Win');
    if (m & MOD.OPTION) caps.push('Alt');
    if (m & MOD.SHIFT) caps.push('Shift');
  }
  if (m & MOD.SPACE) caps.push('Space');
  if (code !== KC.none && code !== undefined && code !== null) {
    const cap = CAPS.has(code) ? CAPS.get(code) : keyCodeToDisplayName(code);
    if (cap) caps.push(cap);
  }
  return caps;
}

export function formatShortcut(code, mask) {
  return shortcutToKeycaps(code, mask).join(IS_MAC ? '' : '+');
}

const C = MOD.COMMAND, S = MOD.SHIFT;
const q = (id, label, symbolName, keyCode, modifiers = 0) => ({ id, label, symbolName, keyCode, modifiers });
const MIRROR_ICON = 'arrow.left.and.right.righttriangle.left.righttriangle.right';

export const PRESET_LIBRARY = Object.freeze({
  krita: [
    q('krita.undo', 'Undo', 'arrow.uturn.backward', KC.z, C),
    q('krita.redo', 'Redo', 'arrow.uturn.forward', KC.z, C | S),
    q('krita.brush', 'Brush', 'paintbrush.pointed', KC.b),
    q('krita.eraser', 'Eraser', 'eraser', KC.e),
    q('krita.picker', 'Picker', 'eyedropper', KC.i),
    q('krita.sizeDown', 'Size-', 'minus.circle', KC.leftBracket),
    q('krita.sizeUp', 'Size+', 'plus.circle', KC.rightBracket),
    q('krita.mirror', 'Mirror', MIRROR_ICON, KC.m),
    q('krita.save', 'Save', 'square.and.arrow.down', KC.s, C),
    q('krita.transform', 'Transform', 'arrow.up.left.and.arrow.down.right', KC.t, C),
    q('krita.deselect', 'Deselect', 'xmark.square', KC.a, C | S),
    q('krita.newLayer', 'New Layer', 'plus.square.on.square', KC.n, C | S),
    q('krita.fill', 'Fill', 'drop.fill', KC.f),
    q('krita.lasso', 'Lasso', 'lasso', KC.l),
    q('krita.zoomIn', 'Zoom In', 'plus.magnifyingglass', KC.equal, C),
    q('krita.zoomOut', 'Zoom Out', 'minus.magnifyingglass', KC.minus, C),
  ],
  blender: [
    q('blender.undo', 'Undo', 'arrow.uturn.backward', KC.z, C),
    q('blender.redo', 'Redo', 'arrow.uturn.forward', KC.z, C | S),
    q('blender.grab', 'Grab', 'hand.draw', KC.g),
    q('blender.radius', 'Radius', 'circle.dashed', KC.f),
    q('blender.strength', 'Strength', 'dial.medium', KC.f, S),
    q('blender.mode', 'Mode', 'switch.2', KC.tab),
    q('blender.frame', 'Frame', 'scope', KC.period),
    q('blender.hide', 'Hide', 'eye.slash', KC.h),
    q('blender.save', 'Save', 'square.and.arrow.down', KC.s, C),
    q('blender.rotate', 'Rotate', 'rotate.right', KC.r),
    q('blender.scale', 'Scale', 'arrow.up.left.and.arrow.down.right', KC.s),
    q('blender.extrude', 'Extrude', 'square.stack.3d.up', KC.e),
    q('blender.selectAll', 'Select All', 'checkmark.square', KC.a),
    q('blender.delete', 'Delete', 'trash', KC.x),
    q('blender.unhide', 'Unhide', 'eye', KC.h, MOD.OPTION),
    q('blender.duplicate', 'Duplicate', 'plus.square.on.square', KC.d, S),
  ],
  photoshop: [
    q('ps.undo', 'Undo', 'arrow.uturn.backward', KC.z, C),
    q('ps.redo', 'Redo', 'arrow.uturn.forward', KC.z, C | S),
    q('ps.brush', 'Brush', 'paintbrush.pointed', KC.b),
    q('ps.eraser', 'Eraser', 'eraser', KC.e),
    q('ps.picker', 'Picker', 'eyedropper', KC.i),
    q('ps.sizeDown', 'Size-', 'minus.circle', KC.leftBracket),
    q('ps.sizeUp', 'Size+', 'plus.circle', KC.rightBracket),
    q('ps.fit', 'Fit', 'arrow.up.left.and.arrow.down.right', KC.zero, C),
    q('ps.save', 'Save', 'square.and.arrow.down', KC.s, C),
    q('ps.transform', 'Transform', 'arrow.up.left.and.arrow.down.right', KC.t, C),
    q('ps.deselect', 'Deselect', 'xmark.square', KC.d, C),
    q('ps.newLayer', 'New Layer', 'plus.square.on.square', KC.n, C | S),
    q('ps.lasso', 'Lasso', 'lasso', KC.l),
    q('ps.fill', 'Fill', 'drop.fill', KC.g),
    q('ps.hand', 'Hand', 'hand.raised', KC.h),
    q('ps.zoomIn', 'Zoom In', 'plus.magnifyingglass', KC.equal, C),
  ],
  csp: [
    q('csp.undo', 'Undo', 'arrow.uturn.backward', KC.z, C),
    q('csp.redo', 'Redo', 'arrow.uturn.forward', KC.z, C | S),
    q('csp.pen', 'Pen', 'pencil.tip', KC.p),
    q('csp.eraser', 'Eraser', 'eraser', KC.e),
    q('csp.picker', 'Picker', 'eyedropper', KC.i),
    q('csp.sizeDown', 'Size-', 'minus.circle', KC.leftBracket),
    q('csp.sizeUp', 'Size+', 'plus.circle', KC.rightBracket),
    q('csp.flip', 'Flip', MIRROR_ICON, KC.h),
    q('csp.save', 'Save', 'square.and.arrow.down', KC.s, C),
    q('csp.transform', 'Transform', 'arrow.up.left.and.arrow.down.right', KC.t, C),
    q('csp.deselect', 'Deselect', 'xmark.square', KC.d, C),
    q('csp.newLayer', 'New Layer', 'plus.square.on.square', KC.n, C | S),
    q('csp.lasso', 'Lasso', 'lasso', KC.m),
    q('csp.fill', 'Fill', 'drop.fill', KC.g),
    q('csp.hand', 'Hand', 'hand.raised', KC.h),
    q('csp.zoomIn', 'Zoom In', 'plus.magnifyingglass', KC.equal, C),
  ],
  general: [
    q('gen.undo', 'Undo', 'arrow.uturn.backward', KC.z, C),
    q('gen.redo', 'Redo', 'arrow.uturn.forward', KC.z, C | S),
    q('gen.copy', 'Copy', 'doc.on.doc', KC.c, C),
    q('gen.paste', 'Paste', 'doc.on.clipboard', KC.v, C),
    q('gen.save', 'Save', 'square.and.arrow.down', KC.s, C),
    q('gen.zoomIn', 'Zoom+', 'plus.magnifyingglass', KC.equal, C),
    q('gen.zoomOut', 'Zoom-', 'minus.magnifyingglass', KC.minus, C),
    q('gen.delete', 'Del', 'delete.left', KC.delete),
    q('gen.esc', 'Esc', 'escape', KC.escape),
    q('general.selectAll', 'Select All', 'checkmark.square', KC.a, C),
    q('general.find', 'Find', 'magnifyingglass', KC.f, C),
    q('general.new', 'New', 'plus.square', KC.n, C),
    q('general.close', 'Close', 'xmark.circle', KC.w, C),
    q('general.cut', 'Cut', 'scissors', KC.x, C),
  ],
});

export function presetsFor(profileId) {
  return PRESET_LIBRARY[profileId] || PRESET_LIBRARY.general;
}
