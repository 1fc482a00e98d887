// The files of GET /docs: a fixed page and the API viewer (the
// swagger-ui-dist package that scripts/install-deps installs under tools/),
// built into the executable, so that the page works with no network and no
// path from a request ever reaches the file system. When the viewer was not
// installed at build time the page says so and the assets are absent.
//
// Thread-safe: constant data.
#ifndef VELMARIN_OPS_SITE_DOCS_ASSETS_H_
#define VELMARIN_OPS_SITE_DOCS_ASSETS_H_

#include <string_view>

namespace ops_site {

struct TDocsAsset {
  std::string_view fBody;
  std::string_view fContentType;
};

// The asset for a request path below /docs ("" or "/" for the page), or an
// empty body when there is none.
TDocsAsset FindDocsAsset(std::string_view path_below_docs);
// True when the viewer was built in.
bool DocsViewerBuiltIn();

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_DOCS_ASSETS_H_
