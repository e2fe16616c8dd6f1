// A redis-server of a test's own: loopback only, its own folder, config and free port, no
// persistence. `node redis_server.mjs DIR` runs one in the foreground for a shell test and
// prints "redis PORT" once it takes connections.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function haveRedis() {
  try {
    execFileSync('redis-server', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function config(dir, port) {
  return [
    'bind 127.0.0.1', `port ${port}`, 'protected-mode yes', `dir ${dir}`, 'save ""',
    'appendonly no', 'daemonize no', 'databases 1', 'maxmemory 64mb', 'loglevel notice',
    'logfile ""', '',
  ].join('\n');
}

// Starts it (a free port, or `port` when the test restarts one); resolves once it takes
// connections. stop() kills it; its output is in `log()`.
export async function startRedis(dir, { port } = {}) {
  mkdirSync(dir, { recursive: true });
  for (let attempt = 0; attempt < 5; attempt++) {
    const p = port || await freePort();
    const file = path.join(dir, 'redis.conf');
    writeFileSync(file, config(dir, p));
    const child = spawn('redis-server', [file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const ready = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 10000);
      const take = (d) => {
        text += String(d);
        if (/Ready to accept connections/.test(text)) { clearTimeout(timer); resolve(true); }
      };
      child.stdout.on('data', take);
      child.stderr.on('data', take);
      child.on('exit', () => { clearTimeout(timer); resolve(false); });
    });
    if (ready) {
      return {
        port: p,
        pid: child.pid,
        url: `redis://127.0.0.1:${p}`,
        log: () => text,
        async stop() {
          child.kill('SIGKILL');
          await exited;
        },
      };
    }
    child.kill('SIGKILL');
    await exited;
    // Someone took the port between the look and the start: another one.
    if (port || !/Address already in use/.test(text)) throw new Error(`redis-server: ${text}`);
  }
  throw new Error('redis-server found no free port');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const r = await startRedis(process.argv[2]);
  console.log(`redis ${r.port}`);
  const stop = async () => { await r.stop(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
