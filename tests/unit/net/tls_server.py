#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the HTTP client's tests, with certificates made now.

Usage: tls_server.py DIR
Writes DIR/ca.pem (the CA that signed the server's certificate, for 127.0.0.1) and
DIR/other-ca.pem (a CA that signed nothing here), prints the port, then serves:
  /ok          200 "secure"
  /to?ADDRESS  302 to ADDRESS
It exits when its standard input closes, and after five minutes in any case.
"""
import datetime
import ipaddress
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

LIFETIME_S = 300


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def certificate(subject, key, issuer, issuer_key, is_ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(minutes=5))
               .not_valid_after(now + datetime.timedelta(days=1))
               .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True))
    if not is_ca:
        builder = builder.add_extension(
            x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def main():
    folder = sys.argv[1]
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("Tunewisp test CA", ca_key, "Tunewisp test CA", ca_key, True)
    other_key = ec.generate_private_key(ec.SECP256R1())
    other = certificate("Unrelated test CA", other_key, "Unrelated test CA", other_key, True)
    server_key = ec.generate_private_key(ec.SECP256R1())
    server = certificate("127.0.0.1", server_key, "Tunewisp test CA", ca_key, False)

    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(pem(ca))
    with open(os.path.join(folder, "other-ca.pem"), "wb") as f:
        f.write(pem(other))
    chain = os.path.join(folder, "server.pem")
    with open(chain, "wb") as f:
        f.write(pem(server) + server_key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption()))

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            path, _, query = self.path.partition("?")
            if path == "/ok":
                self.reply(200, b"secure")
            elif path == "/to":
                self.reply(302, b"moved", query)
            else:
                self.reply(404, b"not here")

        def reply(self, status, body, location=None):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            if location:
                self.send_header("Location", location)
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(chain)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print(httpd.server_address[1], flush=True)

    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    threading.Event().wait(LIFETIME_S)
    os._exit(0)


if __name__ == "__main__":
    main()
