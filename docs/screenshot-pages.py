#!/usr/bin/env python3
"""Serves a product page and a share page on 127.0.0.1 for the README screenshot.

Usage: screenshot-pages.py PORT
"""
import http.server
import sys

PRODUCT = "<html><head><meta charset=gbk><title>首页-小满家 春季新款棉麻连衣裙</title></head></html>"
SHARE = '<form><input type="text" name="shorturl" value="http://t.cn/A6xYz9Qk"/></form>'


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/index.php"):
            body, charset = SHARE.encode("utf-8"), "utf-8"
        else:
            body, charset = PRODUCT.encode("gbk"), None
        self.send_response(200)
        self.send_header("Content-Type", "text/html" + (f"; charset={charset}" if charset else ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Pages).serve_forever()
