#!/usr/bin/env node
// Writes tests/fixtures/url/cases.json: a table of addresses and what the
// browser-grade URL parser built into Node makes of them. The C++ address
// parser is tested against this table (tests/url/), so the table is the
// reference; regenerate it after adding a case:
//
//   node tools/url-oracle.mjs            # rewrite the fixture
//   node tools/url-oracle.mjs --stdout   # print instead
//   node tools/url-oracle.mjs --check    # exit 1 when the fixture is stale
//   node tools/url-oracle.mjs --random N --seed S --out FILE
//                                        # N addresses built from pieces, for
//                                        # the live comparison test
//
// Each case is [input] or [input, base]. A base that itself fails to parse is
// a mistake in this list and stops the script.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const CASES = [
  // Special schemes, default ports, case of scheme and host.
  ['http://example.com'],
  ['HTTP://EXAMPLE.COM/A/B'],
  ['https://example.com:443/'],
  ['https://example.com:444/'],
  ['http://example.com:80/x'],
  ['http://example.com:0080/'],
  ['http://example.com:08080/'],
  ['ws://example.com:80/'],
  ['wss://example.com:443/chat'],
  ['ws://example.com:443/'],
  ['ftp://example.com:21/pub'],
  ['ftp://example.com:22/pub'],
  ['https://example.com:65535/'],
  ['https://example.com:65536/'],
  ['https://example.com:99999999999999999999/'],
  ['https://example.com:/'],
  ['https://example.com:x/'],
  ['https://example.com:12a/'],
  ['https://example.com:-1/'],
  ['http://example.com:0/'],
  ['https://localhost:3000'],
  ['localhost:3000'],
  ['example.com'],
  ['https://example.com'],
  ['https://example.com?q=1'],
  ['https://example.com#frag'],
  ['https://example.com/?'],
  ['https://example.com/#'],
  ['https://example.com/?#'],
  ['  https://example.com/  '],
  ['\u0000\u001f https://example.com/ \u0001'],
  ['ht\ttp://exa\nmple.com/pa\rth'],
  ['http:example.com/'],
  ['http:/example.com/'],
  ['http:\\\\example.com\\a\\b'],
  ['http:////example.com///'],
  ['https:'],
  ['https://'],
  ['https:///'],
  ['http://?'],
  ['http://#'],
  ['http://:80/'],
  ['1http://x/'],
  ['a+b-c.d://host/'],

  // Credentials.
  ['https://user:pass@example.com/'],
  ['https://user@example.com/'],
  ['https://:pass@example.com/'],
  ['https://user:@example.com/'],
  ['https://@example.com/'],
  ['https://a@b@example.com/'],
  ['https://us er:pa ss@example.com/'],
  ['https://user:p:a:ss@example.com/'],
  ['https://üser:päss@example.com/'],
  ['https://a;b=c@example.com/'],
  ['https://user@/'],
  ['https://user:pass@:8080/'],
  ['http://user:pass@example.com:8080/p?q#f'],
  ['sc://user:pass@host/'],
  ['file://user@host/x'],

  // Hosts: forbidden and odd characters.
  ['https://exa mple.com/'],
  ['https://exa<mple.com/'],
  ['https://exa^mple.com/'],
  ['https://exa|mple.com/'],
  ['https://exa%mple.com/'],
  ['https://exa%20mple.com/'],
  ['https://exa%41mple.com/'],
  ['https://exa%2Emple.com/'],
  ['https://ex_ample.com/'],
  ['https://ex!ample$.com/'],
  ['https://example.com./'],
  ['https://example..com/'],
  ['https://./'],
  ['https://../'],
  ['https://-example-.com/'],
  ['https://a--b.com/'],
  ['https://exa\u007fmple.com/'],
  ['https://%00/'],
  ['https://%ff/'],
  ['https://%c3%bc.com/'],
  ['https://a%2fb/'],
  ['https://xn--/'],
  ['https://xn--a/'],

  // IDNA.
  ['https://Bücher.example/'],
  ['https://BÜCHER.example/'],
  ['https://xn--bcher-kva.example/'],
  ['https://XN--BCHER-KVA.example/'],
  ['https://faß.de/'],
  ['https://例え.テスト/'],
  ['https://例え。テスト/'],
  ['https://ｅｘａｍｐｌｅ．ｃｏｍ/'],
  ['https://中文.com:8080/路径?查询=值#片段'],
  ['https://пример.рф/'],
  ['https://ⅷ.example/'],
  ['https://a\u00adb.example/'],
  ['https://\u00ad/'],
  ['https://a\u200db.example/'],
  ['https://xn--zca.de/'],
  ['https://عربي.example/'],
  ['https://ü．com/'],
  ['https://ü%2Ecom/'],
  ['https://\ufffd.com/'],
  ['https://ü b.com/'],
  ['https://ü：b.com/'],
  ['https://ⓑücher.com/'],
  ['https://ﬀ.com/'],
  ['https://①.com/'],
  ['https://⒈com/'],
  ['https://Ω.com/'],
  ['https://a\u0301.com/'],
  ['https://\u0301a.com/'],
  ['https://xn--u-ccb.com/'],
  ['https://xn--abc.com/'],
  ['https://ab--c.ü.com/'],
  ['https://ü.-x.com/'],
  ['https://עברית.com/'],
  // Where libidn2 follows IDNA2008 and browsers do not (see the test's list
  // of known differences).
  ['https://☃.net/'],
  ['https://💩.la/'],
  ['https://xn--ls8h.la/'],
  ['https://ab--ü.com/'],
  ['https://ü-.com/'],
  ['https://' + 'a'.repeat(70) + 'ü.com/'],
  ['https://a·b.com/'],
  ['https://1עברית.com/'],

  // IPv4 number forms.
  ['http://192.168.0.1/'],
  ['http://192.168.0.1./'],
  ['http://0x7f.0.0.1/'],
  ['http://0X7F.1/'],
  ['http://0177.0.0.1/'],
  ['http://127.1/'],
  ['http://127.0.1/'],
  ['http://2130706433/'],
  ['http://0x7f000001/'],
  ['http://017700000001/'],
  ['http://0/'],
  ['http://0x/'],
  ['http://00/'],
  ['http://0x.0x.0/'],
  ['http://1.2.3.4.5/'],
  ['http://1.2.3.4.5.com/'],
  ['http://256.0.0.1/'],
  ['http://1.256/'],
  ['http://1.65536/'],
  ['http://1.2.65536/'],
  ['http://1.16777215/'],
  ['http://1.16777216/'],
  ['http://4294967295/'],
  ['http://4294967296/'],
  ['http://0xffffffff/'],
  ['http://0x100000000/'],
  ['http://08/'],
  ['http://09.1/'],
  ['http://0xg/'],
  ['http://1.2.3.09/'],
  ['http://1.2.3.x/'],
  ['http://foo.1/'],
  ['http://foo.0x1/'],
  ['http://foo.09/'],
  ['http://1.2.3/'],
  ['http://１２７.０.０.１/'],
  ['http://%31%32%37.0.0.1/'],
  ['http://1..2/'],
  ['http://.1/'],
  ['http://1.2.3.4../'],
  ['sc://1.2.3/'],
  ['sc://999999999999/'],

  // IPv6.
  ['http://[::1]/'],
  ['http://[::1]:8080/'],
  ['http://[0:0:0:0:0:0:0:1]/'],
  ['http://[2001:DB8::1]/'],
  ['http://[2001:db8:0:0:1:0:0:1]/'],
  ['http://[2001:0db8:0000:0000:0000:0000:0000:0001]/'],
  ['http://[1:0:0:2:0:0:0:3]/'],
  ['http://[1:0:0:2:0:0:3:4]/'],
  ['http://[0:0:1:0:0:1:0:0]/'],
  ['http://[::]/'],
  ['http://[::ffff:192.168.0.1]/'],
  ['http://[::127.0.0.1]/'],
  ['http://[1:2:3:4:5:6:1.2.3.4]/'],
  ['http://[1:2:3:4:5:6:7:1.2.3.4]/'],
  ['http://[::1.2.3]/'],
  ['http://[::1.2.3.4.5]/'],
  ['http://[::01.2.3.4]/'],
  ['http://[::256.2.3.4]/'],
  ['http://[::1.2.3.]/'],
  ['http://[1:2:3:4:5:6:7:8]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/'],
  ['http://[1:2:3:4:5:6:7]/'],
  ['http://[1::2::3]/'],
  ['http://[:1]/'],
  ['http://[1:]/'],
  ['http://[12345::]/'],
  ['http://[g::]/'],
  ['http://[::1/'],
  ['http://::1]/'],
  ['http://[::1]x/'],
  ['http://[]/'],
  ['http://[%3A%3A1]/'],
  ['http://user@[::1]:99/'],
  ['sc://[::1]/'],
  ['sc://[::1/'],

  // Percent-encoding in path, query and fragment.
  ['https://example.com/a b/"c"/<d>/`e`/{f}/^g^/|h|'],
  ['https://example.com/%zz/%2/%41'],
  ['https://example.com/ü/é?ü=é#ü'],
  ['https://example.com/?a b"c<d>e\'f`g{h}'],
  ['sc://host/?a b"c<d>e\'f`g'],
  ['https://example.com/#a b"c<d>e\'f`g{h}#'],
  ['https://example.com/\u0001\u007f?\u0001\u007f#\u0001\u007f'],
  ['https://example.com/a?b?c#d#e'],
  ['https://example.com/a%2fb/%2e/c'],
  ['https://example.com/\ud83d\ude00'],

  // Dot segments.
  ['https://example.com/a/./b/../c'],
  ['https://example.com/a/b/..'],
  ['https://example.com/a/b/.'],
  ['https://example.com/../../x'],
  ['https://example.com/a/%2e%2E/b'],
  ['https://example.com/a/.%2e/b'],
  ['https://example.com/a/%2e/b'],
  ['https://example.com/a/..b/c'],
  ['https://example.com/a/.../b'],
  ['https://example.com/a\\..\\b'],
  ['sc://host/a/../b'],
  ['sc:/a/../../b'],
  ['sc:/..//p'],
  ['sc://h/..'],
  ['sc://h/%2e%2E?q'],
  ['sc:/..'],
  ['file:/u:p@h/..'],

  // Non-special schemes and opaque paths.
  ['mailto:User@Example.com'],
  ['mailto:a b?c d#e f'],
  ['javascript:alert(1)'],
  ['data:text/plain,hello world'],
  ['urn:isbn:0451450523'],
  ['sc:opaque\u0001path'],
  ['sc://Example.COM/'],
  ['sc://ex ample/'],
  ['sc://ex%20ample/'],
  ['sc://ü.com/'],
  ['sc://host:99/'],
  ['sc://host:/'],
  ['sc://:1/'],
  ['sc://'],
  ['sc:///p'],
  ['sc://@/'],
  ['sc:\\\\x\\y'],
  ['web+demo://h/p'],
  ['about:blank'],
  ['blob:https://example.com:444/uuid'],
  ['blob:ftp://example.com/uuid'],
  ['blob:bad'],

  // File URLs.
  ['file:///C:/Users/a%20b/x.txt'],
  ['file:///c|/x'],
  ['file://localhost/etc/hosts'],
  ['file://LOCALHOST/x'],
  ['file://server/share/x'],
  ['file://Server.Example/share'],
  ['file:/x'],
  ['file:x'],
  ['file:'],
  ['file://'],
  ['file:///'],
  ['file:C:/x'],
  ['file:/C|/x/../..'],
  ['file:///C:/x/../../..'],
  ['file://C:/x'],
  ['file://[::1]/x'],
  ['FILE:///tmp/../etc'],
  ['file:\\\\server\\share'],
  ['file://ü.com/x'],
  ['file://a b/x'],
  ['file:?q'],
  ['file:#f'],

  // Relative resolution.
  ['/a/b', 'https://example.com/x/y'],
  ['a/b', 'https://example.com/x/y'],
  ['../a', 'https://example.com/x/y/z'],
  ['../../../../a', 'https://example.com/x/y/z'],
  ['./', 'https://example.com/x/y'],
  ['.', 'https://example.com/x/y'],
  ['..', 'https://example.com/x/y'],
  ['', 'https://example.com/x?q#f'],
  ['#g', 'https://example.com/x?q#f'],
  ['?g', 'https://example.com/x?q#f'],
  ['//other.org/p', 'https://example.com/x'],
  ['//other.org', 'http://example.com/x'],
  ['\\\\other.org\\p', 'https://example.com/x'],
  ['/\\other.org', 'https://example.com/x'],
  ['https:rel', 'https://example.com/a/b'],
  ['https:/abs', 'https://example.com/a/b'],
  ['http:rel', 'https://example.com/a/b'],
  ['g;x?y#s', 'http://a/b/c/d;p?q'],
  ['g?y/./x', 'http://a/b/c/d;p?q'],
  ['g#s/../x', 'http://a/b/c/d;p?q'],
  ['/./g', 'http://a/b/c/d;p?q'],
  ['g.', 'http://a/b/c/d;p?q'],
  ['.g', 'http://a/b/c/d;p?q'],
  ['..g', 'http://a/b/c/d;p?q'],
  ['mailto:x', 'https://example.com/'],
  ['x', 'mailto:a@b'],
  ['#frag', 'mailto:a@b'],
  ['x#y', 'mailto:a@b'],
  ['?q', 'mailto:a@b'],
  ['x', 'sc://host/a/b'],
  ['../x', 'sc://host/a/b'],
  ['//h2/x', 'sc://host/a/b'],
  ['x', 'sc:/a/b'],
  ['x', 'file:///C:/dir/file'],
  ['/x', 'file:///C:/dir/file'],
  ['..', 'file:///C:/'],
  ['D:/x', 'file:///C:/dir/file'],
  ['//server/x', 'file:///C:/dir/file'],
  ['?q', 'file:///a/b'],
  ['', 'file://host/a/b?q#f'],
  ['x', 'file://host/a/b'],
  ['https://user:pw@h/', 'https://example.com/'],
  ['/p', 'https://user:pw@example.com:81/x'],
  ['icon.png', 'https://example.com/dir/page.html?x=1'],
  ['/favicon.ico', 'https://example.com:8443/deep/page'],
  ['  /a  ', 'https://example.com/'],
  ['x'],
  ['/x'],
  [''],
  ['#f'],
  ['//example.com/'],
];

function record(input, base) {
  const c = { input };
  if (base !== undefined) c.base = base;
  let u;
  try {
    u = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    c.failure = true;
    return c;
  }
  for (const k of ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
    'pathname', 'search', 'hash', 'origin']) {
    c[k] = u[k];
  }
  return c;
}

// Addresses glued together from pieces that exercise the grammar, drawn
// with a fixed seed so that a failing run can be repeated. Hosts whose IDNA
// result depends on the IDNA library are left out of the pools.
function randomCases(count, seed) {
  let x = seed >>> 0 || 1;
  const rnd = (n) => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x % n;
  };
  const pick = (a) => a[rnd(a.length)];
  const schemes = ['http', 'HTTPS', 'ws', 'wss', 'ftp', 'file', 'sc', 'mailto', 'web+x', ''];
  const seps = ['://', ':', ':/', ':\\\\', ':///', '//', '/', ''];
  const users = ['', '', '', 'u@', 'u:p@', ':p@', 'a@b@', 'ü:%41@', '@', 'a b:c"d;=@'];
  const hosts = ['example.com', 'EXAMPLE.com.', 'ü.com', 'BÜCHER.de', '1.2.3.4', '0x7f.1', '017.1',
    '4294967295', '256.1', '1.2.3.4.5', '09', 'a.09', '[::1]', '[1:2::3:4]', '[::ffff:1.2.3.4]', '[::1',
    '%41b', '%2e', 'a b', 'a%20b', '', 'xn--tda', 'localhost', 'LOCALHOST', 'a_b', 'ｅｘ。ａｍ', '[:1]', 'пример.рф', 'faß.de',
    '[0:0:0:0:0:0:0:0]', '[1:0:0:2:0:0:0:3]', '[::1.2.3.4.5]', '[1:2:3:4:5:6:7:8]', '0x', '0.0.0.0',
    '%31.2', 'Ⅷ.x', 'a\u00adb', '1.2.3.4.'];
  const ports = ['', '', '', ':', ':80', ':443', ':21', ':0', ':65535', ':65536', ':0080', ':x', ':8a'];
  const paths = ['', '/', '/a', '/./', '/../', '/..', '/.', '/%2e/', '/%2E%2e', '\\', '/a b', '/ü', '/^',
    '/{}', '/"<>`', '/C:', '/c|', 'C|', '/%zz', '//', '/a/../../b', '?', '/\t\n',
    '/%41;x', ' /x ', '/\u0000\u001f'];
  const queries = ['', '', '?', '?a=b', "?'q'", '?a b#', '?ü', '?%', '??'];
  const frags = ['', '', '#', '#f', '#a b', '#ü', '##', '#`'];
  const bases = [undefined, undefined, 'https://u:p@example.com:81/a/b?q#f', 'file:///C:/d/f',
    'file://host/a/b', 'sc://h/a/b', 'sc:/a/b', 'http://[::1]/x'];
  // No base with an opaque path ("mailto:x@y"): the reference resolves some
  // inputs against one where it must fail (see "x#y" in the table).
  const out = [];
  while (out.length < count) {
    const input = pick(schemes) + pick(seps) + pick(users) + pick(hosts) + pick(ports) +
        pick(paths) + pick(queries) + pick(frags);
    const c = record(input, pick(bases));
    if (!referenceBug(c)) out.push(c);
  }
  return out;
}

// Two places where the reference departs from the standard; the table holds
// examples of each ("sc://h/..", "sc:/.." and "file:/u:p@h/.."). A dot-dot
// segment that empties the path of a non-special address must leave "/"; a
// file path with "@" in its first segment is not kept from "..".
function referenceBug(c) {
  if (c.failure) return false;
  const dots = /(^|[/\\])(\.|%2e){2}([/\\?#]|$)/i.test(c.input);
  if (!dots) return false;
  const special = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(c.protocol);
  if (!special && c.pathname === '') return true;
  return c.protocol === 'file:' && c.pathname.includes('@');
}

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const here = dirname(fileURLToPath(import.meta.url));
const target = join(here, '..', 'tests', 'fixtures', 'url', 'cases.json');

if (arg('--random') !== undefined) {
  const cases = randomCases(Number(arg('--random')), Number(arg('--seed') ?? 1));
  writeFileSync(arg('--out'), JSON.stringify({ cases }) + '\n');
  process.exit(0);
}

const out = CASES.map(([input, base]) => {
  if (base !== undefined) new URL(base);  // throws on a bad base: fix the list
  return record(input, base);
});
if (process.argv.includes('--check')) {
  const stored = JSON.parse(readFileSync(target, 'utf8')).cases;
  const now = JSON.stringify(out), then = JSON.stringify(stored);
  if (now !== then) {
    const changed = out.filter((c, i) => JSON.stringify(c) !== JSON.stringify(stored[i]));
    console.error(`${target} is stale (${changed.length} cases differ, ${out.length} vs ` +
        `${stored.length} cases); run node tools/url-oracle.mjs`);
    for (const c of changed.slice(0, 10)) console.error(JSON.stringify(c));
    process.exit(1);
  }
  console.log(`${out.length} cases match`);
  process.exit(0);
}
const text = JSON.stringify({ generator: `node ${process.version}`, cases: out }, null, 2) + '\n';
if (process.argv.includes('--stdout')) {
  process.stdout.write(text);
} else {
  writeFileSync(target, text);
  console.log(`wrote ${out.length} cases to ${target}`);
}
