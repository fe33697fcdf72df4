"""A small client of the server's web API for the tests: requests with or without the token, raw
headers, and event streams read from a plain socket."""

import http.client
import json
import os
import socket
import time


class Web:
    def __init__(self, server, port=8470, host="127.0.0.1"):
        self.server, self.port, self.host = server, port, host

    def token(self, timeout=10.0):
        path = os.path.join(self.server.data, "web-token")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return text
            time.sleep(0.05)
        raise AssertionError("no web-token file in %s\n%s" % (self.server.data, self.server.logs()))

    def request(self, method, path, body=None, token=True, headers=None, raw_body=None):
        """(status, parsed JSON or text) of one request; token: True for the server's, a text, or None."""
        all_headers = {}
        if token is True:
            all_headers["Authorization"] = "Bearer " + self.token()
        elif token:
            all_headers["Authorization"] = "Bearer " + token
        data = raw_body
        if body is not None:
            data = json.dumps(body).encode()
            all_headers["Content-Type"] = "application/json"
        if data is None and method in ("POST", "PUT", "DELETE"):
            data = b""
        all_headers.update(headers or {})
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            connection.request(method, path, body=data, headers=all_headers)
            response = connection.getresponse()
            text = response.read()
        finally:
            connection.close()
        try:
            return response.status, json.loads(text)
        except ValueError:
            return response.status, text

    def wait_ready(self, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                status, _ = self.request("GET", "/api/status")
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise AssertionError("the web API did not answer\n%s" % self.server.logs())

    def status(self):
        code, body = self.request("GET", "/api/status")
        assert code == 200, (code, body)
        return body

    def open_stream(self):
        """A socket with GET /api/events sent; returns (socket, the status line)."""
        sock = socket.create_connection((self.host, self.port), timeout=5)
        sock.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                      % (self.port, self.token())).encode())
        head = b""
        while b"\r\n" not in head:
            chunk = sock.recv(1)
            if not chunk:
                break
            head += chunk
        return sock, head.decode(errors="replace").strip()

    def count_events(self, seconds):
        """Status events received on one stream within `seconds`, and the last one's data."""
        sock, line = self.open_stream()
        assert " 200 " in line, line
        sock.settimeout(0.2)
        buffer = b""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            buffer += chunk
        sock.close()
        events = buffer.count(b"event: status\n")
        last = None
        marker = buffer.rfind(b"data: {")
        if marker >= 0:
            end_of_line = buffer.find(b"\n", marker)
            if end_of_line > 0:
                last = json.loads(buffer[marker + 6:end_of_line])
        return events, last
