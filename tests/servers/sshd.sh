#!/usr/bin/env bash
# Two private OpenSSH servers on 127.0.0.1: 22222 (ed25519 host key) and
# 22225 (ed25519 + RSA host keys), for user "tunnelt" with a random password,
# an encrypted ed25519 key, an RSA PEM key and an unauthorised ECDSA key.
# Appends DORVANE_TEST_SSH_*.
set -euo pipefail
envfile=$1
D=$(mktemp -d /tmp/dorvane-ssh.XXXXXX)
chmod 755 "$D"   # sshd reads authorized_keys as the user
mkdir -p /run/sshd
PW=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9 | head -c 16)
PP=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9 | head -c 16)
ssh-keygen -q -t ed25519 -N '' -C '' -f "$D/host_ed25519"
ssh-keygen -q -t rsa -b 3072 -N '' -C '' -f "$D/host_rsa"
ssh-keygen -q -t ed25519 -N "$PP" -C '' -f "$D/user_ed25519_enc"
ssh-keygen -q -t rsa -b 3072 -m PEM -N '' -C '' -f "$D/user_rsa_pem"
ssh-keygen -q -t ecdsa -N '' -C '' -f "$D/user_ecdsa"
cat "$D/user_ed25519_enc.pub" "$D/user_rsa_pem.pub" >"$D/authorized_keys"
chmod 644 "$D/authorized_keys"
id tunnelt >/dev/null 2>&1 || useradd -M -d /nonexistent -s /usr/sbin/nologin tunnelt
echo "tunnelt:$PW" | chpasswd
write_config() { # port, pidfile, extra lines
  cat <<CFG
Port $1
ListenAddress 127.0.0.1
HostKey $D/host_ed25519
$3
PidFile $2
AuthorizedKeysFile $D/authorized_keys
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
UsePAM yes
AllowTcpForwarding local
PermitTTY no
X11Forwarding no
AllowUsers tunnelt
StrictModes no
LogLevel VERBOSE
CFG
}
write_config 22222 "$D/sshd.pid" "" >"$D/sshd_config"
write_config 22225 "$D/sshd2.pid" "HostKey $D/host_rsa" >"$D/sshd2_config"
/usr/sbin/sshd -t -f "$D/sshd_config"
/usr/sbin/sshd -t -f "$D/sshd2_config"
/usr/sbin/sshd -D -f "$D/sshd_config" -E "$D/sshd.log" </dev/null >/dev/null 2>&1 &
pid1=$!
/usr/sbin/sshd -D -f "$D/sshd2_config" -E "$D/sshd2.log" </dev/null >/dev/null 2>&1 &
pid2=$!
cat >>"$envfile" <<ENV
export DORVANE_TEST_SSH_PID=$pid1
export DORVANE_TEST_SSH2_PID=$pid2
export DORVANE_TEST_SSH_DIR='$D'
ENV
for port in 22222 22225; do
  for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
done
cat >>"$envfile" <<ENV
export DORVANE_TEST_SSH_PORT=22222
export DORVANE_TEST_SSH_PORT2=22225
export DORVANE_TEST_SSH_USER=tunnelt
export DORVANE_TEST_SSH_PASSWORD='$PW'
export DORVANE_TEST_SSH_PASSPHRASE='$PP'
export DORVANE_TEST_SSH_KEY_DIR='$D'
ENV
echo "sshd ready on 127.0.0.1:22222 and 22225"
