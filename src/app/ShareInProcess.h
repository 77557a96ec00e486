#pragma once

struct ShareOptions;

// `velloq share` without a running app (no display, or --wait): this process loads the
// history, shares, retries, cancels or deletes as `options` say, follows the upload on
// standard error and stays until the store's background work for it is done. Gives the
// exit status.
namespace ShareInProcess {

int run(const ShareOptions& options);

} // namespace ShareInProcess
