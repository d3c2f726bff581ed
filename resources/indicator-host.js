// The indicator host: runs one user script for the dock and speaks with it
// in JSON lines over standard input and output. Requests from the dock have
// ids "r<n>", requests to the dock "h<n>".
//
// The script runs in a context of its own, but that is no boundary: objects
// handed in lead back to the host's realm. Indicator scripts are trusted
// code, like the commands of local items.
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');
const util = require('util');
const vm = require('vm');

const MAX_ERROR = 400;
const GREY = '#8b949e';
const RED = '#f85149';

function flag(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : undefined;
}

const language = flag('--lang') || 'zh';
let dictionary = Object.create(null);
if (language === 'en') {
  try {
    const parsed = JSON.parse(fs.readFileSync(path.join(__dirname, 'i18n.json'), 'utf8'));
    if (parsed && typeof parsed === 'object') dictionary = parsed;
  } catch (_) {
    // The host's texts stay Chinese.
  }
}
function tr(text) {
  return Object.prototype.hasOwnProperty.call(dictionary, text) ? dictionary[text] : text;
}

const name = flag('--name') !== undefined ? flag('--name') : tr('指示器');
const cwd = flag('--cwd') !== undefined ? flag('--cwd') : process.cwd();

let counter = 0;
const waiters = new Map();
const streams = new Map();
const dot = { color: GREY, blink: false, text: '' };
let handlers = { start: [], stop: [], tick: [], click: [] };
let generation = 0;
let ticking = false;

function send(frame) {
  try {
    process.stdout.write(JSON.stringify(frame) + '\n');
  } catch (_) {
    // The dock has gone; the end of standard input ends the process.
  }
}

function errorText(e) {
  let s;
  if (e !== null && typeof e === 'object') {
    s = e.message ? String(e.message) : String(e);
    const second = typeof e.stack === 'string' ? e.stack.split('\n')[1] : undefined;
    if (second !== undefined && second.trim() !== '') s += ' (' + second.trim() + ')';
  } else {
    s = String(e);
  }
  return s.length > MAX_ERROR ? s.slice(0, MAX_ERROR) : s;
}

function render(v) {
  return typeof v === 'string' ? v : util.inspect(v, { breakLength: Infinity, depth: 4, colors: false, compact: true });
}

function log(...values) {
  send({ ev: 'log', msg: values.map(render).join(' ') });
}

function sendDot() {
  send({ ev: 'indicator', args: { color: dot.color, blink: dot.blink, text: dot.text } });
}

function setIndicator(o) {
  if (o !== null && typeof o === 'object') {
    if (typeof o.color === 'string' && o.color.trim() !== '') dot.color = o.color.trim();
    if (typeof o.blink === 'boolean') dot.blink = o.blink;
    if (typeof o.text === 'string') dot.text = o.text;
  }
  sendDot();
}

function ask(op, args) {
  const id = 'h' + ++counter;
  const p = new Promise((resolve, reject) => waiters.set(id, { resolve, reject }));
  send({ id, op, args: args || {} });
  return { id, promise: p };
}

function response(r) {
  const status = (r && r.status) || 0;
  const body = r && typeof r.body === 'string' ? r.body : '';
  return {
    status,
    headers: (r && r.headers) || {},
    body,
    ok: status >= 200 && status < 300,
    json() {
      return JSON.parse(body);
    },
    text() {
      return body;
    },
  };
}

// host.http.get(url, {method, headers, body, timeout, insecure}) and
// host.http.stream(url, {headers, timeout, insecure}, onChunk) run curl in the
// dock. Only http: and https: addresses are fetched; TLS peers are verified
// unless the options carry insecure: true.
const http = {
  get(url, options) {
    const args = Object.assign({ url }, options && typeof options === 'object' ? options : {});
    return ask('http.get', args).promise.then(response);
  },
  stream(url, options, onChunk) {
    if (typeof options === 'function') {
      onChunk = options;
      options = undefined;
    }
    const args = Object.assign({ url }, options && typeof options === 'object' ? options : {});
    const id = 'h' + (counter + 1);
    streams.set(id, typeof onChunk === 'function' ? onChunk : null);
    return ask('http.stream', args).promise;
  },
};

function request(target) {
  let url;
  let windowName = name;
  if (typeof target === 'string') {
    url = target;
  } else {
    url = target && typeof target.url === 'string' ? target.url : '';
    if (target && typeof target.name === 'string' && target.name !== '') windowName = target.name;
  }
  return ask('open', { url: String(url), name: String(windowName) }).promise;
}

function adder(list) {
  return (fn) => {
    if (typeof fn === 'function') handlers[list].push(fn);
  };
}

const host = {
  name,
  cwd,
  log,
  setIndicator,
  http,
  request,
  onStart: adder('start'),
  onStop: adder('stop'),
  onTick: adder('tick'),
  onClick: adder('click'),
};

const scriptConsole = { log, error: log, warn: log, info: log, debug: log };

async function runAll(list, prefix) {
  for (const fn of list) {
    try {
      await fn();
    } catch (e) {
      log(tr(prefix) + errorText(e));
    }
  }
}

function reply(id, result) {
  send({ id, ok: true, result });
}

function load(id, args) {
  const script = args && typeof args.script === 'string' ? args.script : '';
  const mine = ++generation;
  handlers = { start: [], stop: [], tick: [], click: [] };
  dot.color = GREY;
  dot.blink = false;
  dot.text = '';
  let done;
  try {
    const context = vm.createContext({
      host,
      console: scriptConsole,
      setTimeout,
      clearTimeout,
      setInterval,
      clearInterval,
      URL,
      TextDecoder,
    });
    const code = '(async () => {\n' + script + '\n})()';
    done = new vm.Script(code, { filename: 'indicator.js' }).runInContext(context);
  } catch (e) {
    // The red dot goes out before the failed reply: a test run ends at the
    // reply, and must have read the dot by then.
    dot.color = RED;
    dot.text = tr('脚本错误');
    sendDot();
    send({ id, ok: false, error: tr('脚本语法错误：') + errorText(e) });
    return;
  }
  reply(id, { ok: true });
  Promise.resolve(done).then(
    async () => {
      if (generation !== mine) return;
      await runAll(handlers.start, 'onStart 抛错：');
    },
    (e) => {
      if (generation !== mine) return;
      log(tr('脚本报错：') + errorText(e));
      dot.color = RED;
      dot.text = tr('脚本报错');
      sendDot();
    },
  );
}

async function tick(id) {
  if (ticking) {
    reply(id, { skipped: true });
    return;
  }
  ticking = true;
  try {
    await runAll(handlers.tick, 'onTick 抛错：');
    reply(id, { ok: true });
  } finally {
    ticking = false;
  }
}

async function click(id) {
  if (handlers.click.length === 0) {
    reply(id, { bound: false });
    return;
  }
  await runAll(handlers.click, 'onClick 抛错：');
  reply(id, { bound: true });
}

async function stop(id) {
  generation++;
  await runAll(handlers.stop, 'onStop 抛错：');
  reply(id, { ok: true });
  setTimeout(() => process.exit(0), 30);
}

function onRequest(v) {
  const id = v.id;
  switch (v.op) {
    case 'load':
      return load(id, v.args);
    case 'tick':
      return tick(id);
    case 'click':
      return click(id);
    case 'stop':
      return stop(id);
    default:
      send({ id, ok: false, error: tr('未知指令 ') + v.op });
  }
}

function onStreamEvent(v) {
  if (v.ev === 'chunk') {
    const cb = streams.get(v.id);
    if (cb) {
      try {
        cb(v.data);
      } catch (e) {
        log(tr('onChunk 抛错：') + errorText(e));
      }
    }
  } else if (v.ev === 'done') {
    streams.delete(v.id);
    const w = waiters.get(v.id);
    if (w) {
      waiters.delete(v.id);
      w.resolve({ status: v.status || 0 });
    }
  }
}

function onReply(v) {
  const w = waiters.get(v.id);
  if (!w) return;
  waiters.delete(v.id);
  streams.delete(v.id);
  if (v.ok === true) w.resolve(v.result);
  else w.reject(new Error(typeof v.error === 'string' && v.error !== '' ? v.error : tr('调用失败')));
}

function onLine(line) {
  const t = line.trim();
  if (t === '') return;
  let v;
  try {
    v = JSON.parse(t);
  } catch (_) {
    return;
  }
  if (v === null || typeof v !== 'object') return;
  if (typeof v.ev === 'string' && v.ev !== '') onStreamEvent(v);
  else if (typeof v.op === 'string') onRequest(v);
  else if (typeof v.id === 'string' && v.id !== '') onReply(v);
}

process.on('uncaughtException', (e) => log(tr('未捕获异常：') + errorText(e)));
process.on('unhandledRejection', (e) => log(tr('未处理的 Promise 拒绝：') + errorText(e)));
process.on('disconnect', () => process.exit(0));
process.stdout.on('error', () => {});

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', onLine);
input.on('close', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));

send({ ev: 'ready', args: { name, cwd, node: process.version } });
