#!/bin/sh
# mktestca.sh DIR [PASSPHRASE]: makes, in DIR, a test certificate authority and the
# keystores the secure transport's tests use (layout: README.md):
#   server.kdb  the server's key (encrypted with PASSPHRASE), its certificate for
#               127.0.0.1, localhost and db.qvd.test (a name the tests map to 127.0.0.1
#               in a hosts file of their own), issued by the test CA; the test CA trusted
#   server.sth  the stash of that key: PASSPHRASE, mode 0600
#   client.kdb  the test CA's certificate as the one trusted certificate
#   other.kdb   a key and certificate from another CA (no stash); the test CA trusted
#   wrongname.kdb  a key and certificate from the test CA for "elsewhere.invalid" only;
#               the test CA trusted
# The server keystores trust the test CA too, so that one process can run both ends.
# Only the openssl command is used; keys are P-256, certificates valid for 2 days.
set -eu
dir=$1
pass=${2:-test-pass-phrase}
mkdir -p "$dir"
cd "$dir"
umask 077

newkey() { openssl ecparam -name prime256v1 -genkey -noout -out "$1" 2>/dev/null; }
ca() { # name subject
    newkey "$1.key"
    openssl req -new -x509 -key "$1.key" -subj "/CN=$2" -days 2 -out "$1.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
}
leaf() { # name ca san
    newkey "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
trusted() { sed 's/-----\(BEGIN\|END\) CERTIFICATE-----/-----\1 TRUSTED CERTIFICATE-----/' "$1"; }

ca testca "qvd test CA"
ca otherca "another CA"
leaf server testca "IP:127.0.0.1,DNS:localhost,DNS:db.qvd.test"
leaf other otherca "IP:127.0.0.1,DNS:localhost"
leaf wrongname testca "DNS:elsewhere.invalid"

openssl pkcs8 -topk8 -in server.key -passout "pass:$pass" -v2 aes-256-cbc > server.kdb
cat server.pem >> server.kdb
printf '%s\n' "$pass" > server.sth
chmod 600 server.sth
cat other.key other.pem > other.kdb
cat wrongname.key wrongname.pem > wrongname.kdb
trusted testca.pem > client.kdb
for k in server other wrongname; do cat client.kdb >> $k.kdb; done
rm -f ./*.key ./*.srl
