#!/usr/bin/env python3
"""A small HTTPS (or plain HTTP) server on loopback for the tests and the demo.

It answers GET requests from a table of routes kept in a JSON file:

    {"routes": {"/exact/path": ROUTE, ...}}

The file is read again on every request, so a test may rewrite it while the
server runs. A request path is looked up as sent (query included) and then
without its query; unknown paths get 404 with a small HTML page. ROUTE fields,
all optional:

    "status": int                      default 200
    "headers": {name: value}           extra response headers
    "location": URL                    a Location header, for redirects
    "body_text": str | "body_file": path | "body_size": N | "body_size": "endless"
                                       N bytes of the pattern (i * 7 + 3) % 251,
                                       or the pattern without end (until the
                                       client goes away); give it a "length"
    "length": "exact" | "none" | N     Content-Length of the body (default),
                                       chunked transfer encoding, or N whatever
                                       the body is
    "transfer_coding": "gzip, chunked" the Transfer-Encoding header, applied to
                                       the body in its order ("gzip" compresses
                                       it as it goes out, "chunked" frames it,
                                       any other name leaves it as it is); no
                                       Content-Length. Without "chunked" last,
                                       the body ends with the connection
    "close_after": N                   close normally after N body bytes
    "reset_after": N                   reset the connection after N body bytes
    "block_delay_ms": N                pause after every 65536-byte block
    "no_status_line": true             answer garbage instead of HTTP, then close
    "sent_copy": path                  the body as it went out (after its
                                       transfer codings, without the chunk
                                       framing), written to `path` once all of
                                       it is handed to the connection

Once it listens, the server writes its port number into --port-file (written
to a temporary name and renamed, so readers never see half a number). Each
request is appended to --log as one JSON line {"path", "method",
"user_agent", "headers"}. The server ends by itself after --deadline seconds,
so a test that dies cannot leave it running for long.

Python standard library only.
"""

import argparse
import fcntl
import zlib
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import termios
import threading
import time

BLOCK = 65536
PATTERN_PERIOD = 251


def pattern_bytes(offset, count):
    """Bytes offset .. offset + count of the deterministic body pattern."""
    start = offset % PATTERN_PERIOD
    repeats = (start + count) // PATTERN_PERIOD + 1
    period = bytes((i * 7 + 3) % PATTERN_PERIOD for i in range(PATTERN_PERIOD))
    return (period * repeats)[start:start + count]


class Body:
    """The bytes of a route's body, produced block by block."""

    def __init__(self, route):
        self.file = None
        if "body_file" in route:
            self.file = open(route["body_file"], "rb")
            self.size = os.fstat(self.file.fileno()).st_size
            self.data = None
        elif route.get("body_size") == "endless":
            self.size = float("inf")
            self.data = None
        elif "body_size" in route:
            self.size = int(route["body_size"])
            self.data = None
        else:
            self.data = route.get("body_text", "").encode("utf-8")
            self.size = len(self.data)

    def read(self, offset, count):
        count = max(0, min(count, self.size - offset))
        if self.data is not None:
            return self.data[offset:offset + count]
        if self.file is not None:
            self.file.seek(offset)
            return self.file.read(count)
        return pattern_bytes(offset, count)

    def close(self):
        if self.file is not None:
            self.file.close()


def unsent_bytes(sock):
    """Bytes the peer has not yet acknowledged (Linux SIOCOUTQ)."""
    try:
        queued = fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
        return struct.unpack("i", queued)[0]
    except OSError:
        return 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZeforaTestServer/1.0"
    sys_version = ""
    was_reset = False

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def log_request_line(self):
        log = self.server.options.log
        if not log:
            return
        logged_request = {
            "path": self.path,
            "method": self.command,
            "user_agent": self.headers.get("User-Agent", ""),
            "headers": {name: value for name, value in self.headers.items()},
        }
        with self.server.log_lock:
            with open(log, "a", encoding="utf-8") as log_file:
                log_file.write(json.dumps(logged_request, ensure_ascii=False) + "\n")

    def find_route(self):
        with open(self.server.options.routes, "r", encoding="utf-8") as routes_file:
            routes = json.load(routes_file).get("routes", {})
        if self.path in routes:
            return routes[self.path]
        bare = self.path.split("?", 1)[0]
        return routes.get(bare)

    def answer(self, send_body):
        self.log_request_line()
        route = self.find_route()
        if route is None:
            route = {
                "status": 404,
                "headers": {"Content-Type": "text/html; charset=utf-8"},
                "body_text": "<html><body><h1>404 Not Found</h1></body></html>\n",
            }

        if route.get("no_status_line"):
            self.wfile.write(b"GARBAGE WITHOUT ANY STATUS LINE\r\n\r\nstill garbage\r\n")
            self.wfile.flush()
            self.close_connection = True
            self.end_normally()
            return

        body = Body(route)
        try:
            self.send_answer(route, body, send_body)
        finally:
            body.close()

    def send_answer(self, route, body, send_body):
        length = route.get("length", "exact")
        if "transfer_coding" in route:
            coding_header = route["transfer_coding"]
        elif length == "none":
            coding_header = "chunked"
        else:
            coding_header = None
        codings = [coding.strip().lower() for coding in (coding_header or "").split(",")
                   if coding.strip()]
        chunked = bool(codings) and codings[-1] == "chunked"
        self.send_response(int(route.get("status", 200)))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, str(value))
        if "location" in route:
            self.send_header("Location", route["location"])
        if coding_header is not None:
            self.send_header("Transfer-Encoding", coding_header)
        else:
            if length == "exact" and body.size == float("inf"):
                raise ValueError("an endless body needs a length or a transfer coding")
            announced = body.size if length == "exact" else int(length)
            self.send_header("Content-Length", str(announced))
        cut = None
        ending = None
        if "reset_after" in route:
            cut, ending = int(route["reset_after"]), "reset"
        elif "close_after" in route:
            cut, ending = int(route["close_after"]), "close"
        elif coding_header is not None and not chunked:
            # Without chunked framing last, the close is what ends the body.
            ending = "close"
        elif coding_header is None and announced != body.size:
            # A body that disagrees with its announced length leaves the
            # connection unusable: end it after the body, as a server would.
            ending = "close"
        if ending is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

        if send_body:
            coders = [zlib.compressobj(wbits=31) if coding == "gzip" else None
                      for coding in codings]

            def encoded(data, last=False):
                for coder in coders:
                    if coder is not None:
                        data = coder.compress(data) + (coder.flush() if last else b"")
                return data

            copy = [] if "sent_copy" in route else None

            def write(data):
                if copy is not None:
                    copy.append(data)
                if chunked and data:
                    self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
                elif data:
                    self.wfile.write(data)

            delay = int(route.get("block_delay_ms", 0)) / 1000.0
            limit = body.size if cut is None else min(cut, body.size)
            sent = 0
            while sent < limit:
                block = body.read(sent, min(BLOCK, limit - sent))
                write(encoded(block))
                sent += len(block)
                if delay and len(block) == BLOCK:
                    self.wfile.flush()
                    time.sleep(delay)
            if cut is None:
                write(encoded(b"", last=True))
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if send_body and copy is not None:
            write_file_atomically(route["sent_copy"], b"".join(copy))

        if ending == "reset":
            self.reset()
        elif ending == "close":
            self.end_normally()

    def end_normally(self):
        """Ends the connection with an orderly close (TLS close_notify, then FIN)."""
        sock = self.connection
        try:
            if isinstance(sock, ssl.SSLSocket):
                # unwrap sends close_notify and then waits for the peer's.
                # Some peers (WinHTTP) answer only once they have seen the FIN,
                # so the wait is short; the close_notify must not be cut by it,
                # so first the peer takes in every byte sent so far (bounded).
                deadline = time.monotonic() + 10
                while unsent_bytes(sock) > 0 and time.monotonic() < deadline:
                    time.sleep(0.005)
                sock.settimeout(0.05)
                try:
                    sock = sock.unwrap()
                except (ssl.SSLError, TimeoutError):
                    pass
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def reset(self):
        """Resets the connection once the peer has received what was sent."""
        sock = self.connection
        # A reset throws away data that is still on its way, so wait (bounded)
        # until the peer has acknowledged every byte written so far.
        deadline = time.monotonic() + 10
        while unsent_bytes(sock) > 0 and time.monotonic() < deadline:
            time.sleep(0.005)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.was_reset = True
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, options, context):
        self.options = options
        self.context = context
        self.log_lock = threading.Lock()
        if ":" in options.bind:
            self.address_family = socket.AF_INET6
        super().__init__((options.bind, options.port), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a
        # client that fails it (an untrusted certificate, say) stops only itself.
        request.settimeout(60)
        # Headers and body go out in separate writes; without this, Nagle's
        # algorithm and delayed acknowledgements add 40 ms to every answer.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = request
        if self.context is not None:
            try:
                connection = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                # Told, since no request of it reaches the log: a client that
                # refuses the certificate ends here, and so does one whose
                # secure channel is broken.
                print("https_server: TLS handshake with %s:%d failed: %s"
                      % (client_address[0], client_address[1], error), file=sys.stderr,
                      flush=True)
                return
        handler = None
        try:
            handler = self.RequestHandlerClass(connection, client_address, self)
        finally:
            # The TLS socket owns the descriptor, so it is closed here; a reset
            # connection is closed here too, because the base class would
            # first send a FIN and the peer would see an orderly end.
            if connection is not request or (handler is not None and handler.was_reset):
                try:
                    connection.close()
                except OSError:
                    pass

    def handle_error(self, request, client_address):
        # Clients that go away mid-answer are part of the tests, not errors.
        pass


def write_file_atomically(path, data):
    """Writes under another name and renames, so readers never see half."""
    temporary = "%s.%d.%d.tmp" % (path, os.getpid(), threading.get_ident())
    with open(temporary, "wb") as temporary_file:
        temporary_file.write(data if isinstance(data, bytes) else data.encode("ascii"))
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--routes", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--deadline", type=float, default=900)
    options = parser.parse_args()

    context = None
    if not options.plain:
        if not options.cert or not options.key:
            parser.error("give --cert and --key, or --plain")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)

    server = Server(options, context)
    timer = threading.Timer(options.deadline, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    write_file_atomically(options.port_file, "%d\n" % server.server_address[1])
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
