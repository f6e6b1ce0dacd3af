// Wraps each documentation page's content in the shared page frame.
// Usage: node build-docs.mjs SOURCE_DIR OUT_DIR
import { mkdirSync, readFileSync, writeFileSync, renameSync } from "node:fs";
import { join } from "node:path";

const [source, out] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const pages = JSON.parse(readFileSync(join(source, "pages.json"), "utf8"));
const escape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const href = (key) => (key === "" ? "/docs" : `/docs/${key}`);

for (const page of pages) {
  const file = page.key === "" ? "index" : page.key;
  const content = readFileSync(join(source, `${file}.html`), "utf8").trim();
  const nav = pages
    .map((p) => `<a href="${href(p.key)}"${p.key === page.key ? ' aria-current="page"' : ""}>${escape(p.title)}</a>`)
    .join("");
  const html = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escape(page.title)} · Velvary for game makers</title>
<link rel="icon" href="/favicon.ico" sizes="16x16 32x32 48x48">
<link rel="stylesheet" href="/web/site.css">
<link rel="stylesheet" href="/web/docs.css">
<script src="/web/shell.js" defer></script>
<script src="/web/docs.js" defer></script>
</head>
<body>
<header class="docs-top">
<a class="wordmark" href="/docs">Velvary</a><span class="docs-top-label">for game makers</span>
<button class="docs-menu-toggle" type="button" aria-expanded="false" aria-controls="docs-nav">Menu</button>
</header>
<div class="docs-layout">
<nav class="docs-nav" id="docs-nav">${nav}</nav>
<main class="docs-main">
${content}
<p class="docs-help">Stuck? <a href="/developers#help/new">Ask the Velvary developer team</a> or browse the <a href="/developers">developer area</a>.</p>
</main>
</div>
</body>
</html>
`;
  const path = join(out, `${file}.html`);
  writeFileSync(path + ".tmp", html);
  renameSync(path + ".tmp", path);
}
