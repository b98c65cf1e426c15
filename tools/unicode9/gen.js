#!/usr/bin/env node
/*
** Writes support/qovunicode9.cpp, the built-in Unicode 9.0 tables of the
** wide-text helpers: case shift tables with their exception lists, the
** case-class minimum and maximum tables, the class range tables and the
** ASCII class table. Run once by hand; the output is committed.
**
**   node tools/unicode9/gen.js <unicode-9.0.0 package dir> > support/qovunicode9.cpp
**
** The package is the npm package "unicode-9.0.0" (npm pack unicode-9.0.0).
*/
'use strict';
const path = require('path');
const dir = process.argv[2];
if (!dir) { process.stderr.write('usage: gen.js <unicode-9.0.0 package dir>\n'); process.exit(2); }
const load = (p) => require(path.resolve(dir, p, 'code-points.js'));
const gc = (name) => load('General_Category/' + name);
const fold = new Map([...load('Case_Folding/C'), ...load('Case_Folding/S')]);
const upperProp = new Set(load('Binary_Property/Uppercase'));
const lt = new Set(gc('Titlecase_Letter'));
const lu = new Set(gc('Uppercase_Letter'));

/* ---------------------------------------------------------------- helpers */
const hex = (n, w) => '0x' + (n >>> 0).toString(16).toUpperCase().padStart(w, '0');
function ranges(set) {
  const a = [...set].sort((x, y) => x - y);
  const r = [];
  for (const c of a) {
    if (r.length && r[r.length - 1][1] + 1 === c) r[r.length - 1][1] = c;
    else r.push([c, c]);
  }
  return r;
}
function union(...names) {
  const s = new Set();
  for (const n of names) for (const c of gc(n)) s.add(c);
  return s;
}
function rows(values, perLine, fmt) {
  const out = [];
  for (let i = 0; i < values.length; i += perLine)
    out.push('    ' + values.slice(i, i + perLine).map(fmt).join(', ') + ',');
  return out.join('\n');
}

/* ------------------------------------------- simple case mappings (9.0) */
/*
** The package carries case folding, not the simple mappings, so they are
** derived: an upper-case or title-case character lower-cases to its simple
** folding (or, where the folding goes to upper case, to the character that
** folds to it); a character upper-cases to the upper-case (else title-case)
** character nearest to it that lower-cases to it, else to the upper-case
** partner of its own folding. U+00DF has no simple upper-case mapping.
*/
const foldedFrom = new Map();   /* upper-case character -> lower-case one folding to it */
for (const [a, b] of fold) if (upperProp.has(b) && !upperProp.has(a) && !fold.has(b)) foldedFrom.set(b, a);
function simpleLower(c) {
  if (!upperProp.has(c) && !lt.has(c)) return c;
  if (fold.has(c)) return fold.get(c);
  return foldedFrom.has(c) ? foldedFrom.get(c) : c;   /* Cherokee folds to upper case */
}
const lowerTo = new Map();   /* lower -> [characters lower-casing to it] */
for (const [c] of fold) {
  const l = simpleLower(c);
  if (l !== c) { if (!lowerTo.has(l)) lowerTo.set(l, []); lowerTo.get(l).push(c); }
}
function simpleUpper(c) {
  if (c === 0xDF) return c;
  if (upperProp.has(c)) return c;
  const cands = lowerTo.get(c);
  if (cands) {
    const rank = (u) => ((lu.has(u) || upperProp.has(u)) ? 0 : 1) * 0x200000 + Math.abs(u - c);
    return cands.slice().sort((a, b) => rank(a) - rank(b))[0];
  }
  if (fold.has(c)) return simpleUpper(fold.get(c));
  return c;
}

/* ------------------------------------------------------ case shift tables */
const caseBlocks = [];
for (let b = 0x0000; b < 0x0600; b += 0x80) if (b !== 0x0300) caseBlocks.push(b);
caseBlocks.push(0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00);
const inBlocks = (c) => caseBlocks.includes(c & ~0x7F);
const noPartners = (c) => (c >= 0x01F6 && c <= 0x01F8) || (c >= 0x0218 && c <= 0x024F);
const lowerExc = [[0x0181, 0x0253], [0x0186, 0x0254], [0x018A, 0x0257], [0x018E, 0x0258],
  [0x018F, 0x0259], [0x0190, 0x025B], [0x0193, 0x0260], [0x0194, 0x0263], [0x0196, 0x0269],
  [0x0197, 0x0268], [0x019C, 0x026F], [0x019D, 0x0272], [0x01A9, 0x0283], [0x01AE, 0x0288],
  [0x01B1, 0x028A], [0x01B2, 0x028B], [0x01B7, 0x0292], [0x1FF8, 0x1F78], [0x1FF9, 0x1F79]];
const upperExc = [[0x017F, 0x0053], ...lowerExc.map(([a, b]) => [b, a])];
/* The old pairing of Georgian capitals with the Mkhedruli letters. */
const georgian = (c, dir) => {
  if (dir < 0 && c >= 0x10A0 && c <= 0x10C5) return c + 0x30;
  if (dir > 0 && c >= 0x10D0 && c <= 0x10F5) return c - 0x30;
  return -1;
};
/* Characters whose partner in this table differs from Unicode's rows. */
const noUpper = new Set([0x01DD]);
function shiftTable(partner, exc, dir) {
  const excFrom = new Set(exc.map((p) => p[0]));
  const t = [];
  for (const b of caseBlocks) for (let c = b; c < b + 0x80; c++) {
    let s = 0;
    if (excFrom.has(c)) s = -128;
    else if (!noPartners(c) && !(dir > 0 && noUpper.has(c))) {
      const g = georgian(c, dir);
      const p = g >= 0 ? g : partner(c);
      if (p !== c && inBlocks(p) && !noPartners(p) && p - c >= -127 && p - c <= 127) s = p - c;
    }
    t.push(s);
  }
  return t;
}
const upperShift = shiftTable(simpleUpper, upperExc, 1);
const lowerShift = shiftTable(simpleLower, lowerExc, -1);
const caseBlockIndex = new Array(512).fill(-1);
caseBlocks.forEach((b, i) => { caseBlockIndex[b >> 7] = i * 128; });

/* ---------------------------------------------------- case-class tables */
const parent = new Map();
const find = (x) => { while (parent.has(x)) x = parent.get(x); return x; };
const join = (a, b) => {
  if (a > 0xFFFF || b > 0xFFFF) return;
  const ra = find(a), rb = find(b);
  if (ra !== rb) parent.set(ra, rb);
};
for (const [a, b] of fold) join(a, b);
for (let c = 0; c < 0x10000; c++) { join(c, simpleLower(c)); join(c, simpleUpper(c)); }
join(0x0049, 0x0131);
join(0x0130, 0x0069);
const members = new Map();
for (let c = 0; c < 0x10000; c++) {
  const r = find(c);
  if (!members.has(r)) members.set(r, []);
  members.get(r).push(c);
}
const classMin = new Int32Array(0x10000), classMax = new Int32Array(0x10000);
for (const m of members.values()) {
  const lo = Math.min(...m), hi = Math.max(...m);
  for (const c of m) { classMin[c] = lo; classMax[c] = hi; }
}
/* U+00DF has no simple upper-case partner: it stays itself under both. */
classMin[0xDF] = 0xDF;
classMax[0xDF] = 0xDF;
function deltaTable(target) {
  const index = new Array(512).fill(-1), deltas = [];
  for (let b = 0; b < 512; b++) {
    const d = [];
    for (let c = b * 128; c < b * 128 + 128; c++) d.push(target[c] - c);
    if (d.some((x) => x !== 0)) { index[b] = deltas.length; deltas.push(...d); }
  }
  return { index, deltas };
}
const minTab = deltaTable(classMin), maxTab = deltaTable(classMax);

/* ------------------------------------------------------- class ranges */
const xdigit = union('Decimal_Number');
for (const [a, b] of [[0x41, 0x46], [0x61, 0x66], [0xFF21, 0xFF26], [0xFF41, 0xFF46]])
  for (let c = a; c <= b; c++) xdigit.add(c);
const graph = union('Letter', 'Mark', 'Number', 'Punctuation', 'Symbol');
for (let c = 0xE000; c <= 0xF8FF; c++) graph.add(c);
const classes = [
  ['digit', ranges(union('Decimal_Number'))],
  ['lower', ranges(union('Lowercase_Letter'))],
  ['upper', ranges(union('Uppercase_Letter'))],
  ['alpha', ranges(union('Uppercase_Letter', 'Lowercase_Letter', 'Titlecase_Letter',
                         'Modifier_Letter', 'Other_Letter'))],
  ['xdigit', ranges(xdigit)],
  ['punct', ranges(union('Punctuation'))],
  ['graph', ranges(graph)],
  ['print', ranges(union('Letter', 'Mark', 'Number', 'Punctuation', 'Symbol',
                         'Space_Separator', 'Line_Separator', 'Paragraph_Separator'))],
  ['cntrl', ranges(union('Control', 'Format', 'Line_Separator', 'Paragraph_Separator'))],
];

/* ---------------------------------------------------- ASCII class table */
const bidiNames = ['Left_To_Right', 'Right_To_Left', 'European_Number', 'European_Separator',
  'European_Terminator', 'Arabic_Number', 'Common_Separator', 'Paragraph_Separator',
  'Segment_Separator', 'White_Space', 'Other_Neutral', 'Left_To_Right_Embedding',
  'Left_To_Right_Override', 'Arabic_Letter', 'Right_To_Left_Embedding',
  'Right_To_Left_Override', 'Pop_Directional_Format', 'Nonspacing_Mark', 'Boundary_Neutral',
  'First_Strong_Isolate', 'Left_To_Right_Isolate', 'Right_To_Left_Isolate',
  'Pop_Directional_Isolate'];
const bidiOf = new Map();
bidiNames.forEach((n, i) => { for (const c of load('Bidi_Class/' + n)) if (c < 128) bidiOf.set(c, i); });
function asciiMask(c) {
  const ch = String.fromCharCode(c);
  if (c >= 0x09 && c <= 0x0D) return 0x1800;
  if (c < 0x20 || c === 0x7F) return 0x1000;
  if (c === 0x20) return 0x200;
  if (c >= 0x30 && c <= 0x39) return 0x40;
  if (c >= 0x41 && c <= 0x46) return 0x40000001;
  if (c >= 0x47 && c <= 0x5A) return 0x1;
  if (c >= 0x61 && c <= 0x66) return 0x40000002;
  if (c >= 0x67 && c <= 0x7A) return 0x2;
  if (ch === '_') return 0x80000;
  if (ch === '-') return 0x100000;
  if ('([{'.includes(ch)) return 0x200000;
  if (')]}'.includes(ch)) return 0x400000;
  if ('!"#%&\'*,./:;?@\\'.includes(ch)) return 0x2000000;
  if ('+<=>|~'.includes(ch)) return 0x4000000;
  if (ch === '$') return 0x8000000;
  return 0x10000000;   /* '^' and the grave accent */
}
const ascii = [];
for (let c = 0; c < 128; c++) {
  const up = (c >= 0x61 && c <= 0x7A) ? c - 32 : c, lo = (c >= 0x41 && c <= 0x5A) ? c + 32 : c;
  ascii.push(`    {${hex(c, 2)}, ${hex(asciiMask(c), 8)}, ${bidiOf.get(c)}, ${hex(up, 2)}, ${hex(lo, 2)}},`);
}

/* ------------------------------------------------------------- output */
const o = [];
o.push('/*');
o.push('** Built-in Unicode 9.0 tables of the wide-text helpers (qovzs.cpp) and the');
o.push('** character classes (qovnls.cpp). Generated by tools/unicode9/gen.js from the');
o.push('** Unicode 9.0 data; do not edit by hand.');
o.push('*/');
o.push('#include "qovunicode9.h"', '');
o.push(`const int16_t qovu9CaseBlock[512] = {\n${rows(caseBlockIndex, 16, (v) => String(v))}\n};`, '');
o.push(`const int8_t qovu9UpperShift[${upperShift.length}] = {\n${rows(upperShift, 16, (v) => String(v))}\n};`, '');
o.push(`const int8_t qovu9LowerShift[${lowerShift.length}] = {\n${rows(lowerShift, 16, (v) => String(v))}\n};`, '');
const pairs = (l) => l.map(([a, b]) => `{${hex(a, 4)}, ${hex(b, 4)}}`).concat(['{0, 0}']);
o.push(`const uint32_t qovu9UpperExc[][2] = {\n${rows(pairs(upperExc), 6, (v) => v)}\n};`, '');
o.push(`const uint32_t qovu9LowerExc[][2] = {\n${rows(pairs(lowerExc), 6, (v) => v)}\n};`, '');
for (const [name, t] of [['Min', minTab], ['Max', maxTab]]) {
  o.push(`const int32_t qovu9Class${name}Block[512] = {\n${rows(t.index, 16, (v) => String(v))}\n};`, '');
  o.push(`const int32_t qovu9Class${name}Delta[${t.deltas.length}] = {\n${rows(t.deltas, 16, (v) => String(v))}\n};`, '');
}
for (const [name, r] of classes) {
  o.push(`const QovU9Range qovu9_${name}[${r.length}] = {\n${rows(r, 4, ([a, b]) => `{${hex(a, 4)}, ${hex(b, 4)}}`)}\n};`);
  o.push(`const int32_t qovu9_${name}_count = ${r.length};`, '');
}
o.push(`const QovAnsiClass ansi_ccl[128] = {\n${ascii.join('\n')}\n};`);
process.stdout.write(o.join('\n') + '\n');
