// A stand-in organisation portal for the browser tests, on 127.0.0.1 only:
// it serves one configuration document signed with the tests' organisation
// key (test builds trust its public key), accepts check-ins and evidence,
// and records every request. Stopping it plays a portal that is down.
import { createPrivateKey, sign } from "node:crypto";
import { createServer } from "node:http";

// The published RFC 8032 test 1 seed; a build that trusts it never ships.
const ORG_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const PKCS8_ED25519_PREFIX = "302e020100300506032b657004220420";
const orgKey = createPrivateKey({
  key: Buffer.from(PKCS8_ED25519_PREFIX + ORG_SEED, "hex"),
  format: "der",
  type: "pkcs8",
});

/** The signed envelope around a configuration document. */
export function envelope(document) {
  const payload = JSON.stringify(document);
  const signature = sign(null, Buffer.from(payload), orgKey).toString("base64");
  return JSON.stringify({ payload, signature });
}

/**
 * Starts the portal with a document to serve at /api/config/<org>. The
 * returned `config` may be replaced (a new document) or set to a number (an
 * answer with that status and no envelope).
 */
export async function startPortal(document) {
  const portal = { config: document, requests: [] };
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => {
      body += chunk;
    });
    req.on("end", () => {
      portal.requests.push({ method: req.method, path: req.url, body });
      const answer = (status, text = "") => {
        res.writeHead(status, { "Content-Type": "application/json", Connection: "close" });
        res.end(text);
      };
      if (req.method === "GET" && req.url.startsWith("/api/config/")) {
        if (typeof portal.config === "number") return answer(portal.config);
        return answer(200, envelope(portal.config));
      }
      if (req.method === "POST" && (req.url === "/api/checkin" || req.url === "/api/evidence")) return answer(200);
      answer(404);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  portal.url = `http://127.0.0.1:${server.address().port}`;
  portal.stop = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return portal;
}
