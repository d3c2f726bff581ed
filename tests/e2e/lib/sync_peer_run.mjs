// The test sync peer as a process for the end-to-end scripts: prints
// "PORT <n>" once listening and one line "FRAME <json>" for every frame that
// arrives; reads commands from stdin, one JSON object a line:
//   {"cmd": "state-add", "id": "...", "name": "..."}: the stored items plus a
//     copy of the first one under that id and name, sent as a "state" to
//     every connection.
//   {"cmd": "state-big", "count": n, "pad": m}: the stored items plus n local
//     items named "E2E Big <i>", each carrying m characters in its command,
//     sent as a "state" (a state of a few MB).
//   {"cmd": "send", "frame": {...}}: that frame as it is, to every connection.
import { createInterface } from 'node:readline';
import { startSyncPeer } from '../../pages/support/sync_peer.mjs';

const peer = await startSyncPeer({ keys: [process.argv[2] || 'k1'] });
console.log('PORT ' + new URL(peer.url).port);
let seen = 0;
setInterval(() => {
  while (seen < peer.frames.length) console.log('FRAME ' + JSON.stringify(peer.frames[seen++]));
}, 20);

createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch (_) { return; }
  if (c.cmd === 'state-add') {
    const first = peer.state.items[0] || {};
    peer.rev++;
    peer.state.items = [...peer.state.items, { ...first, id: c.id, name: c.name }];
    peer.state.updatedAt = new Date().toISOString().replace(/\.\d+Z$/, '+00:00');
    peer.sendState();
    console.log('SENT state');
  } else if (c.cmd === 'state-big') {
    const big = Array.from({ length: c.count }, (_, i) => ({
      id: 'e2e-big-' + i, name: 'E2E Big ' + i, kind: 'local', command: 'true ' + 'x'.repeat(c.pad),
    }));
    peer.rev++;
    peer.state.items = [...peer.state.items, ...big];
    peer.state.updatedAt = new Date().toISOString().replace(/\.\d+Z$/, '+00:00');
    peer.sendState();
    console.log('SENT big');
  } else if (c.cmd === 'send') {
    peer.send(c.frame);
    console.log('SENT frame');
  }
});
process.on('SIGTERM', async () => { await peer.close(); process.exit(0); });
