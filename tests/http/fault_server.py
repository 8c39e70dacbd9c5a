"""A small HTTP/1.1 file server that misbehaves on request, for what no
real server does on purpose. It serves the files of one folder, with ranges,
strong ETags and If-Range as a careful server does; a query picks a fault:

  ?fault=MODE[&times=N][&arg=X][&on=index]

The fault applies to the first N requests of that URL (every one when N is
not given), to the good copy's requests unless on=index names the index
(the URL ending in .tald). Modes:

  whole        200 and the whole file, whatever was asked
  wrong-range  206 of another range than the one asked for (shifted by X)
  wrong-total  206 of the range asked for, but a total one byte too large
  short        the promised Content-Length, then half the body and a close
  reset        half the body, then a connection reset
  stall        half the body, then nothing until the client gives up
  drip         the body in 1 KiB pieces, X ms apart (default 20)
  status       status X (503, 429, 404...), with Retry-After: R if &ra=R
  redirect     302 to a signed URL that serves X requests (default 2), then
               answers 403 Forbidden
  location     302 to X
  loop         302 to the URL itself
  change       the good copy becomes FILE.new (another ETag) after N
               requests; it honours If-Range unless X is ignore-if-range
  too-long     the file with X more bytes after it

Each request is logged to STATE/requests.log as
"METHOD PATH STATUS RANGE BYTES", BYTES being the body bytes written.
A request line with an absolute URI is served as a proxy would.
"""
import hashlib
import http.server
import os
import socket
import struct
import threading
import time
import urllib.parse

STALL_LIMIT = 90  # seconds a stalled answer waits for the client to go


class State:
    def __init__(self, root, state_dir):
        self.root = root
        self.log_path = os.path.join(state_dir, 'requests.log')
        self.lock = threading.Lock()
        self.counts = {}
        self.tokens = {}
        self.next_token = 0

    def count(self, key):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + 1
            return self.counts[key]

    def log(self, line):
        with self.lock:
            with open(self.log_path, 'a') as f:
                f.write(line + '\n')

    def issue_token(self, path, uses):
        with self.lock:
            self.next_token += 1
            token = str(self.next_token)
            self.tokens[token] = [path, uses]
            return token

    def use_token(self, token):
        with self.lock:
            entry = self.tokens.get(token)
            if entry is None or entry[1] <= 0:
                return None
            entry[1] -= 1
            return entry[0]


def etag_of(data):
    return '"' + hashlib.sha256(data).hexdigest()[:20] + '"'


def parse_range(header, size):
    """(first, last) of a single 'bytes=a-b' range, 'past' when it lies past
    the end, None when there is none or it is not one range."""
    if not header or not header.startswith('bytes=') or ',' in header:
        return None
    wanted = header[6:].strip()
    first, _, last = wanted.partition('-')
    try:
        if first == '':
            n = int(last)
            return (max(0, size - n), size - 1) if n > 0 else 'past'
        first = int(first)
        last = int(last) if last else size - 1
    except ValueError:
        return None
    if first >= size:
        return 'past'
    return first, min(last, size - 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'fault/1'

    def log_message(self, *args):
        pass

    def send_body(self, body, sent_range, status):
        """Writes body, logging how much of it went out before the client
        went away."""
        sent = 0
        try:
            for at in range(0, len(body), 65536):
                self.wfile.write(body[at:at + 65536])
                sent += len(body[at:at + 65536])
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        self.server.state.log('%s %s %d %s %d' % (self.command, self.path, status,
                                                  sent_range or '-', sent))

    def plain(self, status, text, extra=()):
        body = text.encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.send_body(body, None, status)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        proxied = url.scheme != ''
        query = dict(urllib.parse.parse_qsl(url.query))
        path = urllib.parse.unquote(url.path)
        if path.startswith('/t/'):
            # A signed URL: /t/TOKEN/NAME, good for a few requests.
            _, _, token, name = path.split('/', 3)
            signed = state.use_token(token)
            if signed is None:
                return self.plain(403, 'expired\n')
            path = signed
            query = {}
        name = path.lstrip('/')
        is_index = name.endswith('.tald')
        mode = query.get('fault', '')
        key = (path, url.query)
        n = state.count(key)
        times = int(query['times']) if 'times' in query else None
        on_index = query.get('on') == 'index'
        active = mode != '' and (times is None or n <= times) and is_index == on_index
        arg = query.get('arg', '')

        if active and mode == 'status':
            extra = [('Retry-After', query['ra'])] if 'ra' in query else []
            return self.plain(int(arg), 'fault\n', extra)
        if active and mode == 'location':
            return self.plain(302, 'moved\n', [('Location', arg)])
        if active and mode == 'loop':
            return self.plain(302, 'moved\n', [('Location', self.path)])
        if active and mode == 'redirect':
            token = state.issue_token(path, int(arg or 2))
            return self.plain(302, 'moved\n', [('Location', '/t/%s/%s' % (token, name))])

        file_name = name
        ignore_if_range = False
        if mode == 'change' and not is_index and times is not None and n > times:
            file_name = name + '.new'
            ignore_if_range = arg == 'ignore-if-range'
        try:
            with open(os.path.join(state.root, file_name), 'rb') as f:
                data = f.read()
        except OSError:
            return self.plain(404, 'not found\n')
        if active and mode == 'too-long':
            data += b'\0' * int(arg or 1)
        size = len(data)
        etag = etag_of(data)
        rng = parse_range(self.headers.get('Range'), size)
        if_range = self.headers.get('If-Range')
        if if_range is not None and if_range != etag and not ignore_if_range:
            rng = None
        if active and mode == 'whole':
            rng = None
        if rng == 'past':
            return self.plain(416, 'past the end\n', [('Content-Range', 'bytes */%d' % size)])

        if rng is None:
            status, first, last = 200, 0, size - 1
        else:
            status, (first, last) = 206, rng
        total = size
        sent_first, sent_last = first, last
        if active and mode == 'wrong-range':
            shift = int(arg or 1)
            sent_first, sent_last = min(first + shift, size - 1), min(last + shift, size - 1)
        if active and mode == 'wrong-total':
            total = size + 1
        body = data[sent_first:sent_last + 1]
        self.send_response(status)
        self.send_header('ETag', etag)
        self.send_header('Accept-Ranges', 'bytes')
        self.send_header('Content-Type', 'application/octet-stream')
        if status == 206:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (sent_first, sent_last, total))
        self.send_header('Content-Length', str(len(body)))
        if proxied:
            self.send_header('Via', '1.1 fault')
        self.end_headers()
        if self.command == 'HEAD':
            return
        shown = '%d-%d' % (sent_first, sent_last) if status == 206 else None
        if active and mode in ('short', 'reset', 'stall'):
            half = body[:len(body) // 2]
            self.send_body(half, shown, status)
            self.wfile.flush()
            if mode == 'stall':
                self.wait_for_client_to_go()
            elif mode == 'reset':
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack('ii', 1, 0))
            self.close_connection = True
            return
        if active and mode == 'drip':
            pause = int(arg or 20) / 1000.0
            for at in range(0, len(body), 1024):
                self.wfile.write(body[at:at + 1024])
                self.wfile.flush()
                time.sleep(pause)
            state.log('%s %s %d %s %d' % (self.command, self.path, status, shown or '-', len(body)))
            return
        self.send_body(body, shown, status)

    def wait_for_client_to_go(self):
        self.connection.settimeout(1)
        deadline = time.monotonic() + STALL_LIMIT
        while time.monotonic() < deadline:
            try:
                if self.connection.recv(1024) == b'':
                    return
            except socket.timeout:
                continue
            except OSError:
                return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def make_server(root, state_dir, port):
    server = Server(('127.0.0.1', port), Handler)
    server.state = State(root, state_dir)
    return server
