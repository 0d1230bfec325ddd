#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Serves a folder on 127.0.0.1 with the content types the page needs.

A camera needs a secure page, and http://127.0.0.1 counts as one, so this is
enough to try the page on the machine that serves it. Used by scripts/serve-web
and by the browser tests.

Usage: serve.py FOLDER [PORT]   (port 0 picks a free one)
"""
import functools
import http.server
import sys
import threading


class Page_handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".webmanifest": "application/manifest+json",
        ".svg": "image/svg+xml",
    }

    def log_message(self, format, *args):
        pass


def serve(folder, port=0):
    """Starts serving in a background thread; returns the server and the page's URL."""
    handler = functools.partial(Page_handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/index.html"


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    server, url = serve(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 8080)
    print(f"serving {sys.argv[1]} at {url} (Ctrl-C stops)")
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        server.shutdown()
