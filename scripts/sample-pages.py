#!/usr/bin/env python3
"""Sample shop pages on 127.0.0.1, for the demo and the screenshots, and the pages the window's
three bottom controls open in the demo.

Usage: sample-pages.py PORT      (serves until stopped)
       sample-pages.py --links PORT   (prints the sample links with what each shows)
       sample-pages.py --share-text PORT   (prints a share text as the Taobao app copies it)
"""
import html
import http.server
import sys
import urllib.parse

# path -> (title element, how the page declares its encoding, encoding, what it shows)
PAGES = {
    "/item.htm?id=520144": ("首页-小满家 春季新款棉麻连衣裙", "meta", "gbk",
                            "a product page in GBK, declared by <meta>"),
    "/shop.htm?user_number_id=2207": ("小满家 淘宝店铺 · 原创棉麻女装", "header", "utf-8",
                                      "a shop page in UTF-8, declared in the header"),
    "/item.htm?id=608321": ("首页-宽松百搭 棉麻衬衫 &amp; 半身裙-淘宝网", "none", "gbk",
                            "a product page in GBK that declares nothing"),
    "/item.htm?id=730018": ("【包邮】小满家🌸春季新款棉麻连衣裙！", "header", "utf-8",
                            "a product page whose title has emoji and Chinese punctuation"),
}

# What the demo's "软件更新", "搞笑囧图大全" and "淘宝卖家QQ交流群" open: path -> (title, text).
SITE_PAGES = {
    "/": ("Vantrel 软件更新", "这是演示的更新页面：你用的已是最新版本。"),
    "/pictures/": ("搞笑囧图大全", "这是演示的图片站。"),
    "/qun": ("淘宝卖家QQ交流群", "这是演示的卖家交流群页面。"),
}


def share_text(port):
    """A share text as the Taobao app's 分享 button copies it, around a sample link."""
    return (f"【淘宝】http://127.0.0.1:{port}/item.htm?id=730018 CZ3457 「小满家 春季新款棉麻连衣裙」\n"
            "点击链接直接打开 或者 淘宝搜索直接打开👉")

class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in PAGES:
            title, declared, encoding, _ = PAGES[self.path]
            meta = f"<meta charset={encoding}>" if declared == "meta" else ""
            page = f"<html><head>{meta}<title>{title}</title></head><body></body></html>"
            self.answer(200, page.encode(encoding), encoding if declared == "header" else None)
        elif urllib.parse.urlsplit(self.path).path in SITE_PAGES:
            address = urllib.parse.urlsplit(self.path)
            title, text = SITE_PAGES[address.path]
            query = f"<p>{html.escape(address.query)}</p>" if address.query else ""
            page = f"<html><head><title>{title}</title></head><body><h1>{title}</h1><p>{text}</p>{query}</body></html>"
            self.answer(200, page.encode("utf-8"), "utf-8")
        else:
            self.answer(404, "<title>页面不存在</title>".encode("utf-8"), "utf-8")

    def answer(self, status, body, charset):
        self.send_response(status)
        self.send_header("Content-Type", "text/html" + (f"; charset={charset}" if charset else ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    if sys.argv[1] == "--links":
        for path, (_, _, _, shows) in PAGES.items():
            print(f"  http://127.0.0.1:{sys.argv[2]}{path}\n      {shows}")
    elif sys.argv[1] == "--share-text":
        print(share_text(sys.argv[2]))
    else:
        http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Pages).serve_forever()
