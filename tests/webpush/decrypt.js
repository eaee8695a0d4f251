// The phone's side of one web push message, as the tests' phone reads it:
// node decrypt.js <phone private key> <auth secret> <message file> > payload
// Both keys in base64url; the message's own header names the sender's key.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const ece = require('http_ece');

const [privateKey, authSecret, file] = process.argv.slice(2);
const phone = crypto.createECDH('prime256v1');
phone.setPrivateKey(Buffer.from(privateKey, 'base64url'));
try {
  const payload = ece.decrypt(fs.readFileSync(file), { version: 'aes128gcm', privateKey: phone, authSecret });
  process.stdout.write(payload);
} catch (e) {
  process.stderr.write(`decrypt.js: ${e.message}\n`);
  process.exit(1);
}
