# The formula of a release: write_formula.cmake (the homebrew-formula build target) sets homepage,
# url and sha256 for the release tarball, which cannot hold its own digest; the values here are the
# placeholders of an unpublished build.
class ElvarinMcp < Formula
  desc "MCP server that lets AI agents read and edit an Elvarin task library"
  homepage "https://elvarin-mcp.invalid"
  url "https://elvarin-mcp.invalid/releases/download/v1.0.0/elvarin-mcp-1.0.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "Apache-2.0"

  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  depends_on "tomlplusplus" => :build
  depends_on "openssl@3"
  depends_on "simdjson"
  depends_on "zstd"

  uses_from_macos "sqlite"

  def install
    system "cmake", "-S", ".", "-B", "build", "-DELVARIN_TESTS=OFF",
           "-DOPENSSL_ROOT_DIR=#{Formula["openssl@3"].opt_prefix}", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  test do
    require "json"

    library = testpath/"library"
    (library/"log").mkpath
    (library/"mcp-access.json").write '{"version": 1, "enabled": true, "write": true}'
    requests = <<~JSONL
      {"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"brew","version":"1"}}}
      {"jsonrpc":"2.0","method":"notifications/initialized"}
      {"jsonrpc":"2.0","id":2,"method":"tools/list"}
    JSONL
    output = pipe_output("#{bin}/elvarin-mcp --library #{library}", requests, 0)
    answers = output.lines.map { |line| JSON.parse(line) }
    assert_equal "elvarin", answers[0]["result"]["serverInfo"]["name"]
    tools = answers[1]["result"]["tools"].map { |tool| tool["name"] }
    assert_equal %w[create_item create_items edit_items find_items get_item list_plans list_view overview
                    search_items set_state set_trashed update_item], tools.sort
  end
end
