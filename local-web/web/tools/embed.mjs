// Writes a C++ source holding files as byte arrays, with a table by name.
// Usage: node embed.mjs OUT.cpp NAME=PATH ...
import { readFileSync, writeFileSync, renameSync } from "node:fs";

const [out, ...pairs] = process.argv.slice(2);
let text = "// Generated at build time from the web app's files; do not edit.\n";
text += "#include \"velvary/local_web/server/embedded.hpp\"\n\nnamespace velvary::local_web {\n\nnamespace {\n\n";
const table = [];
pairs.forEach((pair, index) => {
  const eq = pair.indexOf("=");
  const name = pair.slice(0, eq);
  const bytes = readFileSync(pair.slice(eq + 1));
  const rows = [];
  for (let i = 0; i < bytes.length; i += 24) {
    rows.push(Array.from(bytes.subarray(i, i + 24), (b) => "0x" + b.toString(16).padStart(2, "0")).join(","));
  }
  // One extra zero byte keeps an empty file a valid array; it is not part of the file.
  text += `alignas(16) const unsigned char file_${index}[] = {\n${rows.join(",\n")}${rows.length ? "," : ""}0x00};\n\n`;
  table.push(`    {${JSON.stringify(name)}, std::string_view(reinterpret_cast<const char*>(file_${index}), ${bytes.length})},`);
});
text += `const EmbeddedFile files[] = {\n${table.join("\n")}\n};\n\n}  // namespace\n\n`;
text += "std::span<const EmbeddedFile> embedded_files() { return files; }\n\n}  // namespace velvary::local_web\n";
writeFileSync(out + ".tmp", text);
renameSync(out + ".tmp", out);
