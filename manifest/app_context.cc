// Reading the application context (app pages, the content-security policy)
// and building it on a thread of its own.

#include "manifest/app_context.h"

#include <brotli/decode.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>

#include "common/fatal.h"

namespace telvo::manifest {
namespace {

// The name is 13 bytes, within the 16-byte limit (terminator included) that glibc puts on
// pthread_setname_np names. Its result is not checked.
constexpr char kContextThreadName[] = "telvo-context";

// The deleter lets unique_ptr release the decoder on the normal return path.
struct DecoderDestroy {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Streams the input through a fixed 16 KiB buffer, appending each filled part to the result. It
// returns only when the decoder reports success and every input byte has been consumed. Every
// other outcome aborts.
std::string brotli_decompress(std::string_view path, std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDestroy> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  // Null allocator callbacks select Brotli's default allocator.
  if (!decoder) abort_with_message("unable to create a Brotli decoder");

  std::string out;
  auto available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Appends before looking at the result so the final chunk of a successful decode is kept. The
    // count written is the buffer size minus the space left, e.g. 16384 − 16000 = 384 bytes.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    // A full buffer only means more output is pending. The next pass reuses the buffer from its
    // start.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Truncated or corrupt data, or bytes after the end of the stream: the
    // embedded table is generated at build time, so this is a broken build.
    abort_with_message("embedded app page " + std::string(path) + " is not valid Brotli data");
  }
}

// At least one byte must come before ".html": "/bar.html" qualifies, a bare ".html" does not.
bool is_html_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".html";
  return path.size() > kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

// Linear scan for the first exact match. The returned pointer refers into the table and is null
// when nothing matches.
const AppAsset* find_page(const AppAssetTable& table, std::string_view path) {
  const auto it = std::find_if(table.pages.begin(), table.pages.end(),
                               [path](const AppAsset& page) { return page.path == path; });
  return it == table.pages.end() ? nullptr : &*it;
}

// Shared between the caller and the context thread. The thread writes result and the caller reads
// it only after pthread_join, which orders those accesses.
struct ContextThreadJob {
  const AppAssetTable* table = nullptr;
  std::optional<AppContext> result;
};

void* run_context_thread(void* data) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto* job = static_cast<ContextThreadJob*>(data);
  // An exception leaving a thread's start routine would end the process without a message.
  // Catching both kinds turns it into a readable abort.
  try {
    job->result.emplace(context_creation_thread(*job->table));
  } catch (const std::exception& error) {
    abort_with_message(std::string("application context creation failed: ") + error.what());
  } catch (...) {
    abort_with_message("application context creation failed");
  }
  return nullptr;
}

// error_number is the value pthread functions return, not errno. It is rendered through the
// generic category.
[[noreturn]] void abort_thread_creation(int error_number) {
  abort_with_message("unable to create thread with 8MiB stack: " +
                     std::error_code(error_number, std::generic_category()).message());
}

}  // namespace

std::optional<std::string> AppContext::app_page(std::string_view path) const {
  const AppAsset* page = find_page(assets_, path);
  if (!page) return std::nullopt;
  // The path is passed along only for the abort message on corrupt data.
  return brotli_decompress(page->path, page->compressed);
}

std::optional<std::string> AppContext::content_security_policy(std::string_view path) const {
  // Both checks must hold: a table page that is not HTML gets no policy, and neither does an HTML
  // path missing from the table.
  if (!is_html_path(path) || !find_page(assets_, path)) return std::nullopt;

  // Looked up once before the loop. The map is keyed by std::string, hence the conversion.
  const auto own_hashes = assets_.page_script_hashes.find(std::string(path));
  std::string policy;
  // Directives come in map key order. With the built-in set this yields e.g. "connect-src …;
  // default-src 'self'; …; script-src 'self' <global hashes> <page hashes>; style-src …".
  for (const auto& [directive, sources] : config_.csp) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
    policy += ' ';
    policy += sources;
    // Only script-src gets hashes: the global ones first, then the page's own, each preceded by
    // one blank.
    if (directive != "script-src") continue;
    for (const auto& hash : assets_.global_script_hashes) policy += ' ' + hash;
    if (own_hashes != assets_.page_script_hashes.end()) {
      for (const auto& hash : own_hashes->second) policy += ' ' + hash;
    }
  }
  return policy;
}

AppContext context_creation_thread(const AppAssetTable& table) { return app_context(table); }

AppContext build_context_on_own_thread(const AppAssetTable& table) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) abort_thread_creation(rc);
  // The 8 MiB stack is requested explicitly rather than relying on the platform default for new
  // threads.
  if (const int rc = pthread_attr_setstacksize(&attributes, kContextThreadStackSize); rc != 0) {
    abort_thread_creation(rc);
  }

  // job lives in this frame. The join below keeps it alive for the thread's whole run.
  ContextThreadJob job;
  job.table = &table;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, run_context_thread, &job);
  // POSIX lets the attributes object be destroyed once pthread_create has returned, created thread
  // or not.
  pthread_attr_destroy(&attributes);
  if (rc != 0) abort_thread_creation(rc);

  // The join must precede any read of job.result.
  if (const int join_rc = pthread_join(thread, nullptr); join_rc != 0) {
    abort_with_message("unable to join the application context thread: " +
                       std::error_code(join_rc, std::generic_category()).message());
  }
  if (!job.result) abort_with_message("application context thread ended without a context");
  // Moves the context out of the job instead of copying it.
  return std::move(*job.result);
}

}  // namespace telvo::manifest
