#include "pellico/src/docs_page.hpp"

namespace pellico::docs_page {

// The drawer, export and setup routes are left out: the page is for those who
// print, not for the till's own plumbing.
const std::string_view html = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Receipt Printer API</title>
<style>body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em}pre{background:#f4f4f4;padding:.6em;overflow-x:auto}</style>
</head>
<body>
<h1>Receipt Printer HTTP API</h1>

<h2>POST /print — JSON</h2>
<pre>curl -X POST http://localhost:8080/print \
  -H 'Content-Type: application/json' \
  -d "{\"type\":\"png\",\"data\":\"$(base64 -w0 receipt.png)\"}"</pre>

<h2>POST /print — File upload</h2>
<pre>curl -X POST http://localhost:8080/print -F file=@receipt.png</pre>

<h2>POST /print_layout — structured ReceiptLayout JSON</h2>
<p>The printer service renders the receipt itself; the caller sends rows, not pixels.
See DESIGN.md point 16/20 for the shape of the rows.</p>
<pre>curl -X POST http://localhost:8080/print_layout \
  -H 'Content-Type: application/json' \
  -d '{"receipt_width":"flexible","document_number":1,"rows":[{"type":"text","style":"header","align":"center","columns":["BUTIKEN AB"]}]}'</pre>

<h2>POST /render_pdf &mdash; the same layout as an A4 PDF</h2>
<p>Takes the same body as /print_layout and returns a PDF instead of printing: the strip is drawn
centred on an A4 sheet inside a frame, as selectable text, and no hardware is touched. A strip too
long for one page still gives a valid file, with <code>X-Pdf-Overflowed: true</code>.</p>
<pre>curl -X POST http://localhost:8080/render_pdf \
  -H 'Content-Type: application/json' \
  --data-binary @layout.json -o voucher.pdf</pre>

<h2>POST /feed_cut — paper advance / cut, no image</h2>
<p>Advances and/or cuts the paper independently of a print job. Both fields default to 0/false;
an empty body does nothing.</p>
<pre>curl -X POST http://localhost:8080/feed_cut \
  -H 'Content-Type: application/json' \
  -d '{"feed":4,"cut":true}'</pre>

<h2>POST /asset/{id} &mdash; store the shop logo (PNG only)</h2>
<p>A layout carries only the logical reference (<code>"source": "logo"</code>), never image bytes.
An upload replaces the asset of the same id. The id may contain a-z, 0-9, '_' and '-' only.</p>
<pre>curl -X POST http://localhost:8080/asset/logo \
  -H 'Content-Type: application/json' \
  -d "{\"type\":\"png\",\"data\":\"$(base64 -w0 logo.png)\"}"</pre>

<h2>GET /asset/{id} &mdash; fetch it back</h2>
<p>Returns the stored PNG, or 404 when nothing was uploaded. DELETE on the same path removes it.</p>
<pre>curl http://localhost:8080/asset/logo -o logo.png</pre>

<h2>GET /status</h2>
<p>200 with <code>"healthy":true</code> when the USB printer and the serial port are both present,
503 with <code>"healthy":false</code> otherwise. Meant for watchdog polling.</p>
<pre>curl -i http://localhost:8080/status</pre>
</body>
</html>
)html";

}  // namespace pellico::docs_page
