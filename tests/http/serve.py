#!/usr/bin/env python3
"""Starts one web server on 127.0.0.1 for the HTTP tests and benchmarks,
every file it writes in STATE, and keeps it up until SIGTERM or SIGINT:

  serve.py KIND ROOT STATE [--tls CERT KEY] [--rate BYTES_PER_SECOND]

KIND is nginx, lighttpd, python (python's own http.server, which answers
every request with the whole file) or fault (fault_server.py). Once the
server accepts connections its port is written to STATE/port. A server
that cannot be started exits with status 77 and the reason on stderr.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_TRIES = 3
READY_SECONDS = 10


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.5):
            return True
    except OSError:
        return False


def fill(template, values):
    with open(os.path.join(HERE, template)) as f:
        text = f.read()
    for name, value in values.items():
        text = text.replace('@%s@' % name, value)
    return text


def skip(reason):
    print(reason, file=sys.stderr)
    sys.exit(77)


def nginx_command(root, state, port, tls, rate):
    binary = shutil.which('nginx') or ('/usr/sbin/nginx' if os.path.exists('/usr/sbin/nginx') else None)
    if binary is None:
        skip('nginx not found (apt-get install nginx-light)')
    for sub in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    conf = os.path.join(state, 'nginx.conf')
    with open(conf, 'w') as f:
        f.write(fill('nginx.conf.in', {
            # Workers of a root master run as nobody, who may not read a test's folder.
            'USER': 'user root root;' if os.geteuid() == 0 else '',
            'STATE': state, 'ROOT': root, 'PORT': str(port),
            'TLS': 'ssl http2' if tls else '',
            'CERTIFICATES': 'ssl_certificate %s; ssl_certificate_key %s;' % tls if tls else '',
            'RATE': 'limit_rate %d;' % rate if rate else '',
        }))
    return [binary, '-e', os.path.join(state, 'error.log'), '-p', state, '-c', conf]


def lighttpd_command(root, state, port):
    binary = shutil.which('lighttpd') or (
        '/usr/sbin/lighttpd' if os.path.exists('/usr/sbin/lighttpd') else None)
    if binary is None:
        skip('lighttpd not found (apt-get install lighttpd)')
    conf = os.path.join(state, 'lighttpd.conf')
    with open(conf, 'w') as f:
        f.write(fill('lighttpd.conf.in', {'STATE': state, 'ROOT': root, 'PORT': str(port)}))
    return [binary, '-D', '-f', conf]


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    kind, root, state = args[0], os.path.abspath(args[1]), os.path.abspath(args[2])
    rest = args[3:]
    tls = None
    rate = 0
    while rest:
        if rest[0] == '--tls' and len(rest) >= 3:
            tls = (os.path.abspath(rest[1]), os.path.abspath(rest[2]))
            rest = rest[3:]
        elif rest[0] == '--rate' and len(rest) >= 2:
            rate = int(rest[1])
            rest = rest[2:]
        else:
            print('unknown argument: ' + rest[0], file=sys.stderr)
            return 2
    os.makedirs(state, exist_ok=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    if kind == 'fault':
        sys.path.insert(0, HERE)
        import fault_server
        server = fault_server.make_server(root, state, 0)
        port = server.server_address[1]
        import threading
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        announce(state, port)
        while not stop:
            time.sleep(0.1)
        server.shutdown()
        return 0

    last_error = ''
    for _ in range(START_TRIES):
        port = free_port()
        if kind == 'nginx':
            command = nginx_command(root, state, port, tls, rate)
        elif kind == 'lighttpd':
            command = lighttpd_command(root, state, port)
        elif kind == 'python':
            command = [sys.executable, '-m', 'http.server', '--bind', '127.0.0.1',
                       '--directory', root, str(port)]
        else:
            print('unknown server: ' + kind, file=sys.stderr)
            return 2
        log = open(os.path.join(state, 'server.out'), 'w')
        child = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + READY_SECONDS
        while time.monotonic() < deadline and child.poll() is None and not accepts(port):
            time.sleep(0.05)
        if child.poll() is None and accepts(port):
            announce(state, port)
            while not stop and child.poll() is None:
                time.sleep(0.1)
            child.terminate()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            return 0
        if child.poll() is None:
            child.kill()
        child.wait()
        log.close()
        with open(os.path.join(state, 'server.out')) as f:
            last_error = f.read().strip()
    skip('%s did not start: %s' % (kind, last_error[-500:]))


def announce(state, port):
    tmp = os.path.join(state, 'port.tmp')
    with open(tmp, 'w') as f:
        f.write('%d\n' % port)
    os.rename(tmp, os.path.join(state, 'port'))


if __name__ == '__main__':
    sys.exit(main())
