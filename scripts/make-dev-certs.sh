#!/usr/bin/env bash
# Makes development code-signing certificates with the openssl CLI.
#
#   make-dev-certs.sh [--team TEAM] OUTDIR
#       A full set in OUTDIR (made when missing): the development root
#       (root.key, root.pem: the trust anchor), an intermediate CA
#       (intermediate.key, intermediate.pem) carrying the Developer ID CA
#       extension 1.2.840.113635.100.6.2.6, and a leaf (leaf.key, leaf.pem)
#       with the code-signing extended key usage, OU = TEAM (default
#       TARVODEV01) and the Developer ID application extension
#       1.2.840.113635.100.6.1.13; chain.pem holds the intermediate, the
#       certificates a signature carries besides the leaf.
#
#   make-dev-certs.sh --leaf NAME [leaf options] OUTDIR
#       One more leaf, NAME.key and NAME.pem (and NAME-chain.pem), issued by
#       the root or intermediate already in OUTDIR. Options:
#         --team TEAM          OU of the subject (default TARVODEV01)
#         --subject DN         the whole subject instead ("/CN=x/OU=A/OU=B")
#         --issuer NAME        root, intermediate (the default) or another
#                              certificate made in OUTDIR
#         --extension OID      a critical extension to carry (repeatable; when
#                              none is given: 1.2.840.113635.100.6.1.13)
#         --no-extensions      no custom extension at all
#         --usage USAGE        extended key usage (default codeSigning)
#         --not-before TIME --not-after TIME   validity, as YYYYMMDDHHMMSSZ
#                              (default: from now on for ten years)
#
# The custom extensions are critical and hold an ASN.1 NULL. Keys are EC
# P-256. Never commit what this makes.
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }

team=TARVODEV01
leaf=""
subject=""
issuer=intermediate
extensions=()
no_extensions=0
eku=codeSigning
not_before=""
not_after=""
while (($#)); do
  case "$1" in
    --team) team=$2; shift 2 ;;
    --leaf) leaf=$2; shift 2 ;;
    --subject) subject=$2; shift 2 ;;
    --issuer) issuer=$2; shift 2 ;;
    --extension) extensions+=("$2"); shift 2 ;;
    --no-extensions) no_extensions=1; shift ;;
    --usage) eku=$2; shift 2 ;;
    --not-before) not_before=$2; shift 2 ;;
    --not-after) not_after=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
(($# == 1)) || usage
out=$1
mkdir -p "$out"
umask 077

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Issues a certificate for a key with `openssl ca`, the one CLI command that
# takes explicit validity dates. $1 name, $2 issuer name, $3 subject,
# $4 extension section text; dates from $not_before/$not_after when set.
issue() {
  local name=$1 issuer_name=$2 dn=$3 section=$4
  local db="$work/db-$name"
  mkdir -p "$db/new"
  : > "$db/index.txt"
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' > "$db/serial"
  cat > "$db/ca.cnf" <<CNF
[ca]
default_ca = dev
[dev]
database = $db/index.txt
new_certs_dir = $db/new
serial = $db/serial
default_md = sha256
default_days = 3650
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = optional
organizationalUnitName = optional
organizationName = optional
countryName = optional
[ext]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$section
CNF
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$out/$name.key" \
    -subj "$dn" -out "$db/req.csr" 2>/dev/null
  local dates=()
  [ -n "$not_before" ] && dates+=(-startdate "$not_before")
  [ -n "$not_after" ] && dates+=(-enddate "$not_after")
  openssl ca -batch -notext -preserveDN -config "$db/ca.cnf" -extensions ext \
    -cert "$out/$issuer_name.pem" -keyfile "$out/$issuer_name.key" \
    -in "$db/req.csr" -out "$out/$name.pem" "${dates[@]}" 2>"$db/log" || { cat "$db/log" >&2; exit 1; }
}

custom_extensions() {
  local oid
  for oid in "$@"; do echo "$oid = critical,DER:05:00"; done
}

if [ -z "$leaf" ]; then
  if [ ! -f "$out/root.pem" ]; then
    openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$out/root.key" \
      -days 7300 -sha256 \
      -subj "/CN=Tarvo Development Root CA/O=Tarvo Development" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -out "$out/root.pem" 2>/dev/null
  fi
  if [ ! -f "$out/intermediate.pem" ]; then
    issue intermediate root "/CN=Tarvo Development Code Signing CA/O=Tarvo Development" \
      "basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
$(custom_extensions 1.2.840.113635.100.6.2.6)"
  fi
  cp "$out/intermediate.pem" "$out/chain.pem"
  [ -f "$out/leaf.pem" ] && exit 0
  leaf=leaf
fi

[ -f "$out/$issuer.pem" ] || { echo "no $issuer.pem in $out: make the full set first" >&2; exit 1; }
((${#extensions[@]} || no_extensions)) || extensions=(1.2.840.113635.100.6.1.13)
[ -n "$subject" ] || subject="/CN=Tarvo Development: $team/OU=$team/O=Tarvo Development"
issue "$leaf" "$issuer" "$subject" "basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,$eku
$(custom_extensions ${extensions[@]+"${extensions[@]}"})"
# The chain: the issuer and the issuer's own chain, up to below the root.
: > "$out/$leaf-chain.pem"
if [ "$issuer" != root ]; then
  cat "$out/$issuer.pem" >> "$out/$leaf-chain.pem"
  if [ -f "$out/$issuer-chain.pem" ]; then cat "$out/$issuer-chain.pem" >> "$out/$leaf-chain.pem"; fi
fi
