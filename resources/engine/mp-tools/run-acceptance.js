#!/usr/bin/env node
// Checks a finished page: the entry file exists, is not empty, and every local file it
// references (src/href of the entry and of linked CSS url()) exists inside the folder.
// Prints one JSON object: {"ok", "entry", "checked", "problems": [{"title", "file"}]}.
'use strict';
const fs = require('fs');
const path = require('path');

function refs(text, isCss) {
  const out = [];
  const re = isCss ? /url\(\s*['"]?([^'")]+)['"]?\s*\)/g : /\b(?:src|href)\s*=\s*["']([^"']+)["']/gi;
  let m;
  while ((m = re.exec(text)) !== null) out.push(m[1]);
  return out;
}

function local(ref) {
  return !/^(?:[a-z][a-z0-9+.-]*:|\/\/|#|data:)/i.test(ref) && ref.trim() !== '';
}

function check(dir, entryName) {
  const root = path.resolve(dir);
  const entry = path.join(root, entryName || 'index.html');
  const problems = [];
  let checked = 0;
  if (!fs.existsSync(entry)) {
    problems.push({ title: '没有入口文件 ' + path.basename(entry), file: entry });
    return { ok: false, entry, checked, problems };
  }
  const queue = [entry];
  const seen = new Set();
  while (queue.length) {
    const file = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    checked++;
    const text = fs.readFileSync(file, 'utf8');
    if (file === entry && text.trim() === '') problems.push({ title: '入口文件是空的', file });
    const isCss = file.endsWith('.css');
    for (const raw of refs(text, isCss)) {
      if (!local(raw)) continue;
      const clean = decodeURIComponent(raw.split(/[?#]/)[0]);
      const target = path.resolve(path.dirname(file), clean);
      if (!target.startsWith(root + path.sep) && target !== root) {
        problems.push({ title: '引用了文件夹外的文件 ' + raw, file });
      } else if (!fs.existsSync(target)) {
        problems.push({ title: '引用的文件不存在 ' + raw, file });
      } else if (/\.(html?|css)$/i.test(target)) {
        queue.push(target);
      }
    }
  }
  return { ok: problems.length === 0, entry, checked, problems };
}

if (require.main === module) {
  const res = check(process.argv[2] || '.', process.argv[3]);
  process.stdout.write(JSON.stringify(res) + '\n');
  process.exit(res.ok ? 0 : 1);
}
module.exports = { check };
