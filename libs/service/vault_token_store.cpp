#include "service/vault_token_store.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/json.hpp"
#include "platform/runtime_folder.hpp"
#include "platform/secret_store.hpp"
#include "platform/fs.hpp"
#include "platform/file.hpp"
#include "content/write_file_atomic.hpp"
#include "service/ended_sessions.hpp"
#include "service/latest_renewal.hpp"
#include "service/sealed_renewal.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

constexpr std::string_view kService = "Velmarix";
constexpr std::string_view kUnavailable = "credential vault unavailable: ";
constexpr std::string_view kUnavailableCode = "vault_unavailable";

platform::UnlockPrompt prompt(AskUser ask) {
  return ask == AskUser::yes ? platform::UnlockPrompt::allowed : platform::UnlockPrompt::never;
}

content::DepotError vault_error(std::string_view what, const platform::SecretStoreError& e) {
  if (e.unavailable) return VaultTokenStore::unavailable_error(e.text);
  if (e.locked) return VaultTokenStore::locked_error(what, e.text);
  return content::DepotError::Other{std::string(what) + e.text};
}

// The state folders a login session's processes keep renewals aside in: the
// client's own and those of a few tools.
constexpr std::size_t kAsideKept = 8;

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end != 0) lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// UTF-16 code units of a UTF-8 text: one per code point, two for those
// beyond the basic plane (lead bytes 0xF0 and up).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b & 0xc0) != 0x80) units += b >= 0xf0 ? 2 : 1;
  }
  return units;
}

}  // namespace

VaultTokenStore::VaultTokenStore(std::string_view client_name, std::string_view api_base,
                                 std::optional<std::filesystem::path> lock_folder,
                                 std::optional<std::filesystem::path> state_folder) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  user_ = std::string(client_name) + "@" + std::string(api_base);
  // The entry's user name holds an address, which no file name can: its
  // files are named after its hash instead (a name, not a secret).
  const std::string stem = "vault-" + base::blake3_hex(user_).substr(0, 16);
  if (lock_folder) {
    lock_file_ = std::optional{*lock_folder / (stem + ".lock")};
    aside_list_ = *lock_folder / (stem + ".aside");
  } else {
    lock_file_ = std::optional<std::filesystem::path>{};
  }
  if (state_folder) {
    lasting_ends_file_ = *state_folder / (stem + ".signed-out");
    renewal_file_ = *state_folder / (stem + ".renewal");
    lasting_spent_file_ = *state_folder / (stem + ".spent");
  }
}

std::shared_ptr<VaultTokenStore> VaultTokenStore::shared_by_user_processes(
    std::string_view client_name, std::string_view api_base, std::optional<std::filesystem::path> state_folder) {
  auto folder = platform::user_runtime_folder();
  if (folder) return std::make_shared<VaultTokenStore>(client_name, api_base, std::move(*folder), state_folder);
  auto store = std::make_shared<VaultTokenStore>(client_name, api_base, std::nullopt, state_folder);
  store->lock_file_ = std::unexpected(content::DepotError::Other{
      "no folder for the sign-in lock: " + folder.error().path.string() + ": " + folder.error().error.message()});
  return store;
}

content::Result<std::optional<StoredTokens>> VaultTokenStore::load(AskUser ask) {
  auto looked = look(ask);
  if (!looked) return std::unexpected(looked.error());
  return std::move(looked->tokens);
}

content::Result<TokenStore::Look> VaultTokenStore::look(AskUser ask) {
  auto secret = platform::read_secret(kService, user_, prompt(ask));
  // Signed out until the keyring opens: `changes` then says to read again.
  if (!secret && secret.error().locked) return Look{std::nullopt, true};
  if (!secret) return std::unexpected(vault_error("cannot read the credential vault: ", secret.error()));
  if (!*secret) return Look{};
  // A damaged or foreign secret counts as signed out and stays until the
  // next save or clear replaces it.
  auto tokens = base::json::read<StoredTokens>(**secret);
  if (!tokens) return Look{};
  for (const auto& file : renewal_files()) {
    // A renewal whose refresh token went out since is older than the
    // session: the stored tokens are then judged as they are.
    auto renewal = unseal_renewal(file, user_, *tokens);
    if (renewal && !renewed_since(*this, *renewal)) {
      if (deliver(*renewal, *tokens)) return Look{std::move(*renewal), false};
      return Look{std::move(*renewal), false, tokens->refresh_token};
    }
  }
  return Look{std::move(*tokens), false};
}

// This store's own renewal file first, then those of the other state folders
// listed beside the lock file.
std::vector<std::filesystem::path> VaultTokenStore::renewal_files() const {
  std::vector<std::filesystem::path> files;
  if (renewal_file_) files.push_back(*renewal_file_);
  if (!aside_list_) return files;
  auto text = platform::read_small_file(*aside_list_, kAsideKept * 4096);
  if (!text || !*text) return files;
  for (const auto& line : lines_of(**text)) {
    if (std::find(files.begin(), files.end(), line) == files.end()) files.emplace_back(line);
  }
  return files;
}

// Saves the sealed renewal over the tokens it replaces, under the save lock
// (store_turn.hpp) so that nothing another process saves meanwhile is
// undone. Only tried: a look waits for no lock. Whether it was saved.
bool VaultTokenStore::deliver(const StoredTokens& renewal, const StoredTokens& replaced) {
  const StoreTurn saving = take_save_lock(*this, std::chrono::milliseconds(0));
  if (!saving) return false;
  auto secret = platform::read_secret(kService, user_, platform::UnlockPrompt::never);
  if (!secret || !*secret) return false;
  auto held = base::json::read<StoredTokens>(**secret);
  if (!held || *held != replaced) return false;
  return save(renewal, AskUser::no).has_value();
}

content::Status VaultTokenStore::save(const StoredTokens& tokens, AskUser ask) {
  std::string text = base::json::write(tokens);
  if (utf16_units(text) > kMaxSecretUnits) {
    return std::unexpected(content::DepotError::Other{
        "cannot write the credential vault: Value of 'password encoded as UTF-16' is longer than the platform "
        "limit of 2560 chars"});
  }
  auto written = platform::write_secret(kService, user_, text, prompt(ask));
  if (!written) return std::unexpected(vault_error("cannot write the credential vault: ", written.error()));
  // The entry holds the latest renewal now, or another session.
  if (renewal_file_) (void)platform::remove_file(*renewal_file_);
  return {};
}

content::Status VaultTokenStore::set_aside(const StoredTokens& renewal, std::string_view spent) {
  if (!renewal_file_) return TokenStore::set_aside(renewal, spent);
  if (auto sealed = seal_renewal(*renewal_file_, user_, renewal, spent); !sealed) return sealed;
  // Listed for the processes of other state folders; a list that cannot be
  // written leaves the renewal to the processes of this one.
  const std::string name = renewal_file_->string();
  if (!aside_list_ || name.find('\n') != std::string::npos) return {};
  auto text = platform::read_small_file(*aside_list_, kAsideKept * 4096);
  std::vector<std::string> listed = text && *text ? lines_of(**text) : std::vector<std::string>{};
  if (std::find(listed.begin(), listed.end(), name) != listed.end()) return {};
  listed.push_back(name);
  if (listed.size() > kAsideKept) listed.erase(listed.begin(), listed.end() - kAsideKept);
  std::string out;
  for (const auto& line : listed) out += line + "\n";
  (void)content::write_file_atomic(*aside_list_, out, content::FileAccess::OwnerOnly);
  return {};
}

content::Status VaultTokenStore::clear(AskUser ask) {
  const std::vector<std::string> ended = lasting_ends(*this);
  // A sign-out, or a session the service ended: a renewal of it kept aside
  // goes, whether or not the keyring lets the entry go.
  if (renewal_file_) (void)platform::remove_file(*renewal_file_);
  auto deleted = platform::delete_secret(kService, user_, prompt(ask));
  if (!deleted) return std::unexpected(vault_error("cannot clear the credential vault: ", deleted.error()));
  // The tokens those marks kept away are gone with the entry. A mark that
  // cannot be forgotten only stays a while longer.
  (void)forget_lasting_ends(*this, ended);
  return {};
}

content::Status VaultTokenStore::reachable() {
  auto secret = platform::read_secret(kService, user_, platform::UnlockPrompt::never);
  if (!secret && secret.error().unavailable) return std::unexpected(vault_error("", secret.error()));
  return {};
}

bool VaultTokenStore::holds_locked_entry() {
  auto secret = platform::read_secret(kService, user_, platform::UnlockPrompt::never);
  return !secret && secret.error().locked;
}

std::uint64_t VaultTokenStore::changes() const { return platform::secret_store_changes(); }

std::uint64_t VaultTokenStore::await_change(std::uint64_t seen, std::chrono::milliseconds limit) const {
  return platform::await_secret_store_change(seen, limit);
}

content::DepotError VaultTokenStore::unavailable_error(std::string_view why) {
  return content::DepotError::Other{std::string(kUnavailable) + std::string(why), std::string(kUnavailableCode)};
}

// The token logic's own code for a locked store (token_store.hpp), so that
// the token calls and the sign-out tell a locked keyring alike.
content::DepotError VaultTokenStore::locked_error(std::string_view what, std::string_view text) {
  return keyring_locked_error(std::string(what) + std::string(text));
}

bool VaultTokenStore::locked(const content::DepotError& error) { return keyring_locked(error); }

bool VaultTokenStore::unavailable(const content::DepotError& error) {
  const auto* other = error.get_if<content::DepotError::Other>();
  return other && other->code == kUnavailableCode;
}

}  // namespace velmarix::service
