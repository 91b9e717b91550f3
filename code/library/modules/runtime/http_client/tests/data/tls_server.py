# A TLS server on 127.0.0.1 with a self-signed certificate that no client trusts: prints its port, serves one
# connection (whose handshake the client is expected to refuse) and ends. Used by the HTTP client's tests.
import os
import socket
import ssl
import sys

folder = os.path.dirname(os.path.abspath(__file__))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "test_tls_certificate.pem"), os.path.join(folder, "test_tls_key.pem"))
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(20)
print(listener.getsockname()[1], flush=True)
try:
    connection, _ = listener.accept()
    connection.settimeout(20)
    try:
        with context.wrap_socket(connection, server_side=True) as secured:
            secured.recv(1)
    except (ssl.SSLError, OSError):
        pass
except OSError:
    pass
sys.exit(0)
