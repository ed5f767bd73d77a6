"""A CardDAV server of the tests' own that can lie: the account's server on
127.0.0.1 and "another host" on 127.0.0.2, both recording every request that
reached them (and whether it carried the password).

The account's server keeps one address book at /book/ and answers discovery
(/ and /.well-known/carddav -> /principal/ -> /home/ -> /book/), PROPFIND,
sync-collection, addressbook-multiget, GET, PUT and DELETE, as an honest
server does, until its options say otherwise:

  href      {name: href}  how a card is named in listings and replies
  etag      {name: etag}  the ETag a listing and a reply give a card
  token     the sync token every listing gives
  truncate  n: a full listing names only its first n cards and a 507 for the book
  unlisted  n: a full listing names all but its last n cards (and says nothing)
  cut       a listing's reply cut off at half its length
  no_sync   sync-collection refused (501): listings are PROPFINDs
  forget    every sync token refused (403), so that each listing is a full one
  no_etag   [names]  listed with their ETag not found (a propstat of 404)
  redirect  {path: location}  a 301 for that path
  principal, home  the hrefs discovery is given
  other     the other host's answer to a PROPFIND: a multistatus body
            (so that a client that follows it finds a book there)
  trickle   every REPORT answered a byte each 200 ms, for minutes: each
            exchange alive, none ever done

Option values may name the other host as {other} and the account's as {self}.
"""

import base64
import hashlib
import http.server
import re
import socketserver
import threading
import time
import urllib.parse

USER = "ann"
PASSWORD = "s3cret-Pa55"
OTHER_HOST = "127.0.0.2"

MULTI_HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">'


def card(name, uid=None, extra=""):
    """A vCard 3.0 of a person called name."""
    uid = uid or name.lower().replace(" ", "-")
    family = name.split()[-1]
    given = " ".join(name.split()[:-1])
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nN:%s;%s;;;\r\nFN:%s\r\n%sEND:VCARD\r\n"
            % (uid, family, given, name, extra))


def xml_text(text, keep_cr=False):
    """Text for an XML element; with keep_cr, a carriage return stays one (the parser makes it a line feed)."""
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return text.replace("\r", "&#13;") if keep_cr else text


def response(href, props="", status=None):
    if status is not None:
        return "<d:response><d:href>%s</d:href><d:status>HTTP/1.1 %s</d:status></d:response>" % (xml_text(href, True), status)
    return ("<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" % (xml_text(href, True), props))


class Request:
    def __init__(self, host, method, path, headers, body):
        self.host, self.method, self.path, self.headers, self.body = host, method, path, headers, body
        auth = headers.get("Authorization", "")
        self.password = False
        if auth.startswith("Basic "):
            self.password = PASSWORD in base64.b64decode(auth[6:]).decode("utf-8", "replace")

    def __repr__(self):
        return "%s %s %s%s" % (self.host, self.method, self.path, " (with the password)" if self.password else "")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class HostileDav:
    """Both hosts, started on free ports; stop() ends them."""

    def __init__(self, cards):
        self.cards = {name: [self._etag(text), text] for name, text in cards.items()}
        self.options = {}
        self.requests = []
        self.lock = threading.Lock()
        self.generation = 1
        self.removed = {}  # name -> the generation it went in
        self.changed = {name: 1 for name in cards}
        self._servers = []
        for host in ("127.0.0.1", OTHER_HOST):
            server = _Server((host, 0), self._handler(host))
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self._servers.append(server)
        self.root = "http://127.0.0.1:%d/" % self._servers[0].server_address[1]
        self.other = "%s:%d" % (OTHER_HOST, self._servers[1].server_address[1])
        self.book = self.root + "book/"

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()

    @staticmethod
    def _etag(text):
        return '"%s"' % hashlib.sha1(text.encode()).hexdigest()[:16]

    def option(self, key, default=None):
        value = self.options.get(key, default)
        return self.expand(value)

    def expand(self, value):
        if isinstance(value, str):
            return value.replace("{other}", self.other).replace("{self}", self.root[len("http://"):-1])
        if isinstance(value, dict):
            return {self.expand(k): self.expand(v) for k, v in value.items()}
        return value

    def seen(self, host):
        with self.lock:
            return [r for r in self.requests if r.host == host]

    # ---- the other client's edits ----------------------------------------------------------------

    def remove(self, name):
        with self.lock:
            del self.cards[name]
            self.generation += 1
            self.removed[name] = self.generation
            self.changed.pop(name, None)

    # ---- answers ---------------------------------------------------------------------------------

    def href_of(self, name):
        return self.option("href", {}).get(name, "/book/" + name)

    def etag_of(self, name):
        return self.option("etag", {}).get(name, self.cards[name][0])

    def name_of(self, href):
        """The card an href names, percent-encoded or not."""
        href = urllib.parse.unquote(href)
        for name in self.cards:
            if href in (self.href_of(name), "/book/" + name, self.root[:-1] + "/book/" + name):
                return name
        return None

    def listing(self, since):
        """The book's members changed after generation since (all of them when 0)."""
        names = sorted(n for n, g in self.changed.items() if g > since)
        out = [response(self.href_of(n), "<d:getetag>%s</d:getetag>" % xml_text(self.etag_of(n), True))
               if n not in self.option("no_etag", []) else
               "<d:response><d:href>%s</d:href><d:propstat><d:prop><d:getetag/></d:prop>"
               "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>" % xml_text(self.href_of(n), True)
               for n in names]
        truncate, unlisted = self.option("truncate"), self.option("unlisted")
        if since == 0 and truncate is not None:
            out = out[:truncate] + [response("/book/", status="507 Insufficient Storage")]
        elif since == 0 and unlisted:
            out = out[:-unlisted]
        if since:
            out += [response("/book/" + n, status="404 Not Found") for n, g in self.removed.items() if g > since]
        return out

    def _handler(self, host):
        dav = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body="", headers=()):
                data = body.encode() if isinstance(body, str) else body
                cut = getattr(self, "cut", False)
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2] if cut else data)
                if cut:
                    self.close_connection = True

            def multistatus(self, responses, token=None):
                tail = "<d:sync-token>%s</d:sync-token>" % xml_text(token) if token is not None else ""
                self.answer(207, MULTI_HEAD + "".join(responses) + tail + "</d:multistatus>",
                            [("Content-Type", "application/xml; charset=utf-8")])

            def trickle(self):
                """A reply that never ends while the client waits for it."""
                data = (MULTI_HEAD + " " * 4096 + "</d:multistatus>").encode()
                self.send_response(207)
                self.send_header("Content-Type", "application/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.close_connection = True
                try:
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(0.2)
                except OSError:
                    pass  # the client gave up

            def handle_one(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
                request = Request(host, self.command, self.path, self.headers, body)
                with dav.lock:
                    dav.requests.append(request)
                if not self.headers.get("Authorization"):
                    return self.answer(401, "", [("WWW-Authenticate", 'Basic realm="dav"')])
                if not request.password:
                    return self.answer(401, "", [("WWW-Authenticate", 'Basic realm="dav"')])
                if host == OTHER_HOST:
                    return self.answer(207, dav.option("other", MULTI_HEAD + "</d:multistatus>"))
                if self.command == "REPORT" and dav.option("trickle"):
                    return self.trickle()
                with dav.lock:
                    self.route(body)

            def route(self, body):
                path = self.path
                location = dav.option("redirect", {}).get(path)
                if location:
                    return self.answer(301, "", [("Location", location)])
                if self.command == "PROPFIND":
                    return self.propfind(path)
                if self.command == "REPORT":
                    return self.report(body)
                name = dav.name_of(path) or (path[len("/book/"):] if path.startswith("/book/") else None)
                if name is None:
                    return self.answer(404)
                if self.command == "GET":
                    if name not in dav.cards:
                        return self.answer(404)
                    return self.answer(200, dav.cards[name][1], [("ETag", dav.etag_of(name))])
                if self.command == "PUT":
                    match = self.headers.get("If-Match")
                    if match is not None and (name not in dav.cards or dav.cards[name][0] != match):
                        return self.answer(412)
                    if self.headers.get("If-None-Match") == "*" and name in dav.cards:
                        return self.answer(412)
                    dav.generation += 1
                    dav.cards[name] = [dav._etag(body), body]
                    dav.changed[name] = dav.generation
                    return self.answer(201 if match is None else 204, "", [("ETag", dav.cards[name][0])])
                if self.command == "DELETE":
                    if name not in dav.cards:
                        return self.answer(404)
                    dav.generation += 1
                    del dav.cards[name]
                    dav.removed[name] = dav.generation
                    dav.changed.pop(name, None)
                    return self.answer(204)
                return self.answer(405)

            def propfind(self, path):
                depth = self.headers.get("Depth", "0")
                if path in ("/", "/.well-known/carddav"):
                    principal = dav.option("principal", "/principal/")
                    return self.multistatus([response(path, "<d:current-user-principal><d:href>%s</d:href>"
                                                            "</d:current-user-principal>" % xml_text(principal))])
                if path == "/principal/":
                    home = dav.option("home", "/home/")
                    return self.multistatus([response(path, "<c:addressbook-home-set><d:href>%s</d:href>"
                                                            "</c:addressbook-home-set>" % xml_text(home))])
                if path == "/home/":
                    out = [response(path, "<d:resourcetype><d:collection/></d:resourcetype>")]
                    if depth == "1":
                        out.append(response("/book/", "<d:resourcetype><d:collection/><c:addressbook/>"
                                                      "</d:resourcetype><d:displayname>Contacts</d:displayname>"))
                    return self.multistatus(out)
                if path == "/book/":
                    out = [response(path, "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>")]
                    if depth == "1":
                        self.cut = bool(dav.option("cut"))
                        out += dav.listing(0)
                    return self.multistatus(out)
                return self.answer(404)

            def report(self, body):
                if "sync-collection" in body:
                    if dav.option("no_sync"):
                        return self.answer(501)
                    found = re.search(r"<d:sync-token>(.*?)</d:sync-token>", body, re.S)
                    given = found.group(1).rsplit("/", 1)[-1] if found else ""
                    if given and dav.option("forget"):
                        return self.answer(403, '<d:error xmlns:d="DAV:"><d:valid-sync-token/></d:error>')
                    since = int(given) if given.isdigit() else 0
                    self.cut = bool(dav.option("cut"))
                    token = dav.option("token", "http://dav.test/sync/%d" % dav.generation)
                    return self.multistatus(dav.listing(since), token)
                out = []
                for href in re.findall(r"<d:href>(.*?)</d:href>", body, re.S):
                    href = href.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
                    name = dav.name_of(href)
                    if name is None or name not in dav.cards:
                        out.append(response(href, status="404 Not Found"))
                        continue
                    out.append(response(dav.href_of(name), "<d:getetag>%s</d:getetag><c:address-data>%s</c:address-data>"
                                        % (xml_text(dav.etag_of(name), True), xml_text(dav.cards[name][1]))))
                return self.multistatus(out)

            do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = handle_one

        return Handler
