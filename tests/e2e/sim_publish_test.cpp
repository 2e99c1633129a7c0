// `tarvo sim publish` against the platform emulator, and the new user's round trip:
// publish, list, retrieve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "catalog_support.hpp"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The names in a stored upload.
std::vector<std::string> archive_names(const fs::path& tar_gz) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  std::vector<std::string> names;
  if (archive_read_open_filename(in.get(), tar_gz.c_str(), 16384) != ARCHIVE_OK) return names;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(in.get(), &entry) == ARCHIVE_OK)
    names.push_back(archive_entry_pathname(entry));
  return names;
}

// The lines the logger wrote, without their time stamps.
std::vector<std::string> logged(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("tarvo_cli.cli.envdesk: ");
    if (at != std::string::npos) lines.push_back(line.substr(at + 23));
  }
  return lines;
}

class PublishTest : public CatalogTest {
 protected:
  void SetUp() override {
    sim_ = session_.home() / "walker";
    fs::copy(fs::path(TARVO_SOURCE_DIR) / "examples" / "shell-sim", sim_);
  }
  void start(const Json& sims = Json::array(), const std::string& build_seconds = "0") {
    start_platform(sims, {"--uploads", (session_.home() / "uploads").string(), "--build-seconds",
                          build_seconds});
  }
  void set_kind(const std::string& kind) {
    auto manifest = Json::parse(read_file(sim_ / "tarvo.json"));
    manifest["kind"] = kind;
    write_file(sim_ / "tarvo.json", manifest.dump());
  }
  fs::path upload(const std::string& id, int version) const {
    return session_.home() / "uploads" / id / (std::to_string(version) + ".tar.gz");
  }

  fs::path sim_;
};

TEST_F(PublishTest, ANewNameCreatesTheEntryThenUploads) {
  start();
  const auto result = session_.run({"sim", "publish", sim_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(
      logged(result.err),
      testing::ElementsAre("Validating the sim...", "Simulator validated successfully!",
                           "Preparing to publish the simulator...", "Publishing the simulator...",
                           "Simulator published successfully!"));
  const Json sims = catalogue();
  ASSERT_EQ(sims.size(), 1u);
  EXPECT_EQ(sims[0]["name"], "shell-sim");
  EXPECT_EQ(sims[0]["description"], "A walker on a line, in POSIX shell");
  ASSERT_EQ(sims[0]["versions"].size(), 1u);
  EXPECT_EQ(sims[0]["versions"][0]["type"], "zip");
  EXPECT_THAT(archive_names(upload(sims[0]["id"], 1)),
              testing::UnorderedElementsAre("sim.sh", "tarvo.json"));
}

TEST_F(PublishTest, FilesThatLookLikeSecretsAreWarnedAboutAndStillPublished) {
  start();
  write_file(sim_ / ".env", "TOKEN=abc\n");
  fs::create_directories(sim_ / "keys");
  write_file(sim_ / "keys" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write_file(sim_ / "ignored.pem", "x");
  write_file(sim_ / ".tarvoignore", "ignored.pem\n");
  const auto result = session_.run({"sim", "publish", sim_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* file : {".env", "keys/id_rsa"})
    EXPECT_THAT(result.err, HasSubstr(std::string("Warning: publishing ") + file +
                                      ", which looks like a secret; list it in .tarvoignore to "
                                      "leave it out\n"));
  EXPECT_THAT(result.err, Not(HasSubstr("ignored.pem")));
  EXPECT_THAT(result.err, Not(HasSubstr("Packaging")));  // no progress bar in a pipe
  const Json sims = catalogue();
  EXPECT_THAT(archive_names(upload(sims[0]["id"], 1)),
              testing::UnorderedElementsAre(".env", ".tarvoignore", "keys/", "keys/id_rsa",
                                            "sim.sh", "tarvo.json"));
}

TEST_F(PublishTest, AnExistingNameOnlyUploadsToThatEntry) {
  start(Json::parse(R"([
    {"id": "other", "name": "shell-sim-2", "description": "", "versions": []},
    {"id": "existing", "name": "shell-sim", "description": "kept", "versions": [{"version": 4}]}
  ])"));
  set_kind("sim-docker");
  // --path wins over the positional path.
  const auto result = session_.run({"sim", "publish", "/nonexistent", "--path", sim_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Json sims = catalogue();
  ASSERT_EQ(sims.size(), 2u);
  EXPECT_EQ(sims[1]["description"], "kept");
  ASSERT_EQ(sims[1]["versions"].size(), 2u);
  EXPECT_EQ(sims[1]["versions"][1]["version"], 5);
  EXPECT_EQ(sims[1]["versions"][1]["type"], "docker");
  EXPECT_TRUE(fs::exists(upload("existing", 5)));
  EXPECT_TRUE(sims[0]["versions"].empty());
}

TEST_F(PublishTest, AFailedValidationStopsBeforeThePlatform) {
  start();
  auto manifest = Json::parse(read_file(sim_ / "tarvo.json"));
  manifest["command"] = {"sh", "-c", "exit 3"};
  write_file(sim_ / "tarvo.json", manifest.dump());
  session_.env().erase("TARVO_ORGANIZATION");  // a menu would wait for an answer

  const auto result = session_.run({"sim", "publish", sim_.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(logged(result.err), testing::ElementsAre("Validating the sim..."));
  EXPECT_THAT(result.err, HasSubstr("Error: Validation failed\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Organization")));
  EXPECT_TRUE(catalogue().empty());
}

TEST_F(PublishTest, APackagingFaultLeavesTheCatalogueAlone) {
  start();
  fs::create_symlink("/etc/passwd", sim_ / "passwd");
  const auto result = session_.run({"sim", "publish", sim_.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("points outside the simulator directory"));
  EXPECT_TRUE(catalogue().empty());
}

TEST_F(PublishTest, PublishedSimsAreListedAndRetrievedOnceBuilt) {
  start(Json::array(), "0");
  ASSERT_EQ(session_.run({"sim", "publish", sim_.string()}).exit_code, 0);
  ASSERT_EQ(session_.run({"sim", "publish", sim_.string()}).exit_code, 0);

  const auto list = session_.run({"sim", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto rows = table_rows(list.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[1], testing::ElementsAre("shell-sim", "2", "A walker on a line, in POSIX shell",
                                            "READY", "sim-1"));

  const auto retrieve = session_.run({"sim", "retrieve"}, "1\n");
  ASSERT_EQ(retrieve.exit_code, 0) << retrieve.err;
  EXPECT_THAT(retrieve.out, HasSubstr("Image: registry.tarvo.test/org-1/shell-sim:2\n"
                                      "Registry auth: {'username': 'puller-sim-1', 'password': "
                                      "'secret-sim-1-2', 'serveraddress': 'registry.tarvo.test'}"));
}

TEST_F(PublishTest, AVersionStillBuildingIsReportedAsSuch) {
  start(Json::array(), "600");
  ASSERT_EQ(session_.run({"sim", "publish", sim_.string()}).exit_code, 0);
  EXPECT_THAT(table_rows(session_.run({"sim", "list"}).out)[1][3], "BUILDING");
  const auto retrieve = session_.run({"sim", "retrieve"}, "1\n");
  EXPECT_EQ(retrieve.exit_code, 0) << retrieve.err;
  EXPECT_THAT(logged(retrieve.err),
              testing::ElementsAre("Sim is building. Please try again in a moment."));
  EXPECT_THAT(retrieve.out, Not(HasSubstr("Image:")));
}

}  // namespace
}  // namespace tarvo::test
