#pragma once
// The simulated system's driver policy: an SQLite file (table kext_policy: team_id, bundle_id,
// allowed; table kext_state: name, value with "restart_pending"), read and written with the
// sqlite3 tool, the way the installer asks it. Team and bundle identifiers are validated before
// they enter any statement.
#include <optional>
#include <string>
#include <vector>

// $JX_KEXT_POLICY_DATABASE, else the per-user default
// ($XDG_DATA_HOME/NexelKit/SystemPolicyConfiguration/KextPolicy).
std::string JXKextPolicyDatabasePath();
// Ten characters of A-Z and 0-9.
bool JXKextPolicyIsValidTeam(const std::string& team);
// 1 to 155 characters of A-Z, a-z, 0-9, '.' and '-'.
bool JXKextPolicyIsValidBundle(const std::string& bundle);

// Runs "/usr/bin/sqlite3 <database> <sql>" (no shell); its standard output (at most 1 MiB), or
// none when it could not run or failed.
std::optional<std::string> JXKextPolicyRun(const std::string& database, const std::string& sql);

enum class JXKextPolicyVerdict { Allowed, Blocked, RestartPending, Unreadable };
// A driver with this bundle identifier is blocked while a row with allowed = 0 names it, and
// waits while a restart is pending; with no row it is allowed.
JXKextPolicyVerdict JXKextPolicyCheck(const std::string& database, const std::string& bundle);

// jx-inject's commands: approve or block a team's driver, demand or clear a restart.
bool JXKextPolicySetAllowed(const std::string& database, const std::string& team, const std::string& bundle, bool allowed);
bool JXKextPolicySetRestartPending(const std::string& database, bool pending);
