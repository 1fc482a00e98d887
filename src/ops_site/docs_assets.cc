/*
 * Answers paths below /docs from constant data in the executable. FindDocsAsset compares the path
 * with a few fixed names and returns views of string literals or of bytes the assembler included,
 * so nothing is copied and the views stay valid while the process runs. VELMARIN_DOCS_EMBEDDED
 * decides at compile time whether the viewer's files exist.
 */
#include "ops_site/docs_assets.h"

namespace ops_site {

namespace {

#if VELMARIN_DOCS_EMBEDDED
// The viewer's files, taken in by the assembler at build time.
#define VELMARIN_DOCS_ASSET(symbol, file)              \
  ".global " #symbol "\n.hidden " #symbol "\n" #symbol \
  ":\n"                                                \
  ".incbin \"" VELMARIN_DOCS_DIR "/" file              \
  "\"\n"                                               \
  ".global " #symbol "_end\n.hidden " #symbol "_end\n" #symbol "_end:\n.byte 0\n"
// The pushsection and popsection pair returns the assembler to the section it was in; without it,
// what follows would land in .rodata. The zero byte comes after the _end label, so it is not part
// of the file's length.
asm(".pushsection .rodata,\"a\",@progbits\n.balign 16\n" VELMARIN_DOCS_ASSET(velmarin_docs_bundle,
                                                                             "swagger-ui-bundle.js")
        VELMARIN_DOCS_ASSET(velmarin_docs_css, "swagger-ui.css") ".popsection\n");
#undef VELMARIN_DOCS_ASSET
// Arrays, not pointers: the name itself must be the label's address.
extern "C" const char velmarin_docs_bundle[], velmarin_docs_bundle_end[];
extern "C" const char velmarin_docs_css[], velmarin_docs_css_end[];

// No outside validator badge (the page must work without a network).
constexpr std::string_view kInit =
    "window.ui = SwaggerUIBundle({url: '/openapi.json', dom_id: '#api', validatorUrl: null,\n"
    "  deepLinking: false, docExpansion: 'list', defaultModelsExpandDepth: 0});\n";
#endif

// The order of the scripts matters: init.js calls SwaggerUIBundle, so the bundle must have run,
// and the div it fills must already be parsed.
constexpr std::string_view kPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velmarin API</title>\n"
    "<link rel=\"stylesheet\" href=\"/docs/swagger-ui.css\"></head>\n"
    "<body><div id=\"api\"></div>\n"
    "<script src=\"/docs/swagger-ui-bundle.js\"></script>\n"
    "<script src=\"/docs/init.js\"></script>\n"
    "</body></html>\n";

constexpr std::string_view kMissingPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velmarin API</title></head>\n"
    "<body><p>The API viewer was not installed when this build was made (scripts/install-deps installs it).\n"
    "The description itself is at <a href=\"/openapi.json\">/openapi.json</a>.</p></body></html>\n";

constexpr std::string_view kHtml = "text/html; charset=utf-8";

}  // namespace

bool DocsViewerBuiltIn() { return VELMARIN_DOCS_EMBEDDED != 0; }

TDocsAsset FindDocsAsset(std::string_view path) {
  if (path.empty() || path == "/") return {DocsViewerBuiltIn() ? kPage : kMissingPage, kHtml};
#if VELMARIN_DOCS_EMBEDDED
  if (path == "/init.js") return {kInit, "application/javascript; charset=utf-8"};
  if (path == "/swagger-ui-bundle.js") {
    return {
        std::string_view(velmarin_docs_bundle, static_cast<size_t>(velmarin_docs_bundle_end - velmarin_docs_bundle)),
        "application/javascript; charset=utf-8"};
  }
  if (path == "/swagger-ui.css") {
    return {std::string_view(velmarin_docs_css, static_cast<size_t>(velmarin_docs_css_end - velmarin_docs_css)),
            "text/css; charset=utf-8"};
  }
#endif
  // Without the embedded viewer, /swagger-ui.css and the scripts end here too.
  return {};
}

}  // namespace ops_site
