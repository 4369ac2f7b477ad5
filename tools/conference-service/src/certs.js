'use strict';
// The service's own TLS material, made with the openssl command-line tool: a local test
// CA and a server certificate for 127.0.0.1 / localhost signed by it. Clients trust the
// CA (SSL_CERT_FILE=<state>/tls/ca.pem). Certificates for other host names, signed by
// the same CA, serve the clients' wrong-host tests.
//
// Several service instances may start at once on one state directory: material is made
// in a private temporary directory and moved into place with one rename, and a loser of
// that race simply uses the winner's files.

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const CA_DAYS = 3650;
const LEAF_DAYS = 825;
const HOST_NAME_RE = /^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$/;
const IPV4_RE = /^(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)$/;

function openssl(args, cwd) {
  try {
    return execFileSync('openssl', args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    const detail = e.stderr ? e.stderr.toString().trim() : e.message;
    throw new Error(`openssl ${args[0]} failed: ${detail}`);
  }
}

function newKey(file, cwd) {
  openssl(['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', file], cwd);
  fs.chmodSync(path.join(cwd, file), 0o600);
}

function stillValid(certFile) {
  try {
    openssl(['x509', '-checkend', String(7 * 86400), '-noout', '-in', certFile]);
    return true;
  } catch (_) {
    return false;
  }
}

function makeCa(dir) {
  newKey('ca-key.pem', dir);
  fs.writeFileSync(path.join(dir, 'ca.cnf'), [
    '[req]', 'distinguished_name = dn', 'prompt = no', 'x509_extensions = v3_ca',
    '[dn]', 'CN = Orvane local test CA', 'O = Orvane SDK tests',
    '[v3_ca]', 'basicConstraints = critical, CA:TRUE', 'keyUsage = critical, keyCertSign, cRLSign',
    'subjectKeyIdentifier = hash', '',
  ].join('\n'));
  openssl(['req', '-new', '-x509', '-key', 'ca-key.pem', '-out', 'ca.pem', '-days', String(CA_DAYS),
    '-sha256', '-config', 'ca.cnf'], dir);
}

// Signs a leaf certificate for `names` (host names and IPv4 addresses) with the CA in caDir.
function makeLeaf(caDir, outDir, names) {
  const alt = names.map((n, i) => (IPV4_RE.test(n) ? `IP.${i + 1} = ${n}` : `DNS.${i + 1} = ${n}`));
  fs.writeFileSync(path.join(outDir, 'leaf.cnf'), [
    '[req]', 'distinguished_name = dn', 'prompt = no',
    '[dn]', `CN = ${names[0]}`, 'O = Orvane SDK tests',
    '[ext]', 'basicConstraints = critical, CA:FALSE', 'keyUsage = critical, digitalSignature, keyEncipherment',
    'extendedKeyUsage = serverAuth', 'subjectAltName = @alt', 'authorityKeyIdentifier = keyid',
    '[alt]', ...alt, '',
  ].join('\n'));
  newKey('key.pem', outDir);
  openssl(['req', '-new', '-key', 'key.pem', '-out', 'leaf.csr', '-config', 'leaf.cnf'], outDir);
  openssl(['x509', '-req', '-in', 'leaf.csr', '-CA', path.join(caDir, 'ca.pem'), '-CAkey', path.join(caDir, 'ca-key.pem'),
    '-CAcreateserial', '-CAserial', path.join(outDir, 'ca.srl'), '-out', 'cert.pem', '-days', String(LEAF_DAYS), '-sha256',
    '-extfile', 'leaf.cnf', '-extensions', 'ext'], outDir);
  for (const f of ['leaf.csr', 'leaf.cnf', 'ca.srl']) fs.rmSync(path.join(outDir, f), { force: true });
}

function publishDir(tmp, finalDir) {
  try {
    fs.renameSync(tmp, finalDir);
  } catch (e) {
    fs.rmSync(tmp, { recursive: true, force: true });
    if (!['EEXIST', 'ENOTEMPTY', 'EPERM'].includes(e.code)) throw e;
  }
}

function replaceDir(tmp, finalDir) {
  // An expired set is moved aside first so that the rename can win.
  const stale = `${finalDir}.stale-${process.pid}-${Date.now()}`;
  try { fs.renameSync(finalDir, stale); } catch (_) { /* someone else already did */ }
  publishDir(tmp, finalDir);
  fs.rmSync(stale, { recursive: true, force: true });
}

// Makes sure <stateDir>/tls holds a CA and a 127.0.0.1/localhost certificate; returns paths.
function ensureServerTls(stateDir) {
  const tlsDir = path.join(path.resolve(stateDir), 'tls');
  fs.mkdirSync(path.dirname(tlsDir), { recursive: true });
  const files = {
    dir: tlsDir,
    ca: path.join(tlsDir, 'ca.pem'),
    caKey: path.join(tlsDir, 'ca-key.pem'),
    cert: path.join(tlsDir, 'server', 'cert.pem'),
    key: path.join(tlsDir, 'server', 'key.pem'),
  };
  const complete = () => [files.ca, files.caKey, files.cert, files.key].every((f) => fs.existsSync(f));
  if (complete() && stillValid(files.ca) && stillValid(files.cert)) return files;

  const tmp = fs.mkdtempSync(path.join(path.dirname(tlsDir), '.tls-'));
  makeCa(tmp);
  fs.mkdirSync(path.join(tmp, 'server'));
  makeLeaf(tmp, path.join(tmp, 'server'), ['127.0.0.1', 'localhost']);
  if (fs.existsSync(tlsDir)) replaceDir(tmp, tlsDir);
  else publishDir(tmp, tlsDir);
  if (!complete()) throw new Error(`TLS material in ${tlsDir} is incomplete`);
  return files;
}

// A certificate for another host name, signed by the service's CA:
// <stateDir>/tls/hosts/<name>/{cert.pem,key.pem}. Reused while valid.
function isValidHostName(hostName) {
  return typeof hostName === 'string' && (HOST_NAME_RE.test(hostName) || IPV4_RE.test(hostName));
}

function ensureHostCert(stateDir, hostName) {
  if (!isValidHostName(hostName)) {
    throw new Error(`not a valid host name: ${JSON.stringify(hostName)}`);
  }
  const base = ensureServerTls(stateDir);
  const hostsDir = path.join(base.dir, 'hosts');
  fs.mkdirSync(hostsDir, { recursive: true });
  const dir = path.join(hostsDir, hostName.toLowerCase());
  const out = { ca: base.ca, cert: path.join(dir, 'cert.pem'), key: path.join(dir, 'key.pem'), host: hostName };
  if (fs.existsSync(out.cert) && fs.existsSync(out.key) && stillValid(out.cert)) return out;
  const tmp = fs.mkdtempSync(path.join(hostsDir, '.host-'));
  makeLeaf(base.dir, tmp, [hostName]);
  if (fs.existsSync(dir)) replaceDir(tmp, dir);
  else publishDir(tmp, dir);
  return out;
}

function defaultStateDir() {
  return path.join(__dirname, '..', '.state');
}

module.exports = { ensureServerTls, ensureHostCert, isValidHostName, defaultStateDir };
