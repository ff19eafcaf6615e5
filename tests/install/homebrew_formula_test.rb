# Writes the Homebrew formula for a stand-in release tarball, then runs the formula's test block against
# the build installed into a temporary prefix, with the few parts of Homebrew's Formula API it uses.
#   ruby homebrew_formula_test.rb <cmake> <build folder> <source folder>
require "digest"
require "open3"
require "pathname"
require "tmpdir"

# Homebrew's Formula as far as a formula file and its test block need it.
class Formula
  class << self
    attr_reader :fields, :test_block

    %i[desc homepage url sha256 license].each do |name|
      define_method(name) { |value| (@fields ||= {})[name] = value }
    end

    def depends_on(*); end

    def uses_from_macos(*); end

    def test(&block)
      @test_block = block
    end
  end

  attr_reader :bin, :testpath

  def initialize(prefix, testpath)
    @bin = prefix/"bin"
    @testpath = testpath
  end

  def pipe_output(command, input = nil, status = nil)
    output, result = Open3.capture2(command, stdin_data: input)
    assert_equal status, result.exitstatus, "exit status of #{command}" if status
    output
  end

  def assert_equal(expected, actual, what = "value")
    raise "#{what}: expected #{expected.inspect}, got #{actual.inspect}" unless expected == actual
  end
end

def check(condition, message)
  raise message unless condition
end

cmake, build, source = ARGV
Dir.mktmpdir("elvarin-formula") do |work|
  work = Pathname(work)
  prefix = work/"prefix"
  check system(cmake, "--install", build, "--prefix", prefix.to_s, out: File::NULL), "cmake --install failed"

  tarball = work/"elvarin-mcp-1.0.0.tar.gz"
  tarball.write("stand-in release")
  url = "https://example.invalid/elvarin-mcp-1.0.0.tar.gz"
  formula_file = work/"elvarin-mcp.rb"
  check system(cmake, "-DFORMULA=#{source}/packaging/homebrew/elvarin-mcp.rb", "-DTARBALL=#{tarball}",
               "-DHOMEPAGE=https://example.invalid", "-DURL=#{url}", "-DOUTPUT=#{formula_file}",
               "-P", "#{source}/packaging/homebrew/write_formula.cmake"), "write_formula.cmake failed"
  load formula_file.to_s
  written = ElvarinMcp.fields
  check written[:url] == url, "the written formula's url is #{written[:url]}"
  check written[:homepage] == "https://example.invalid", "the written formula's homepage is #{written[:homepage]}"
  check written[:sha256] == Digest::SHA256.file(tarball).hexdigest, "the written formula's sha256 is not the tarball's"

  testpath = work/"testpath"
  testpath.mkpath
  ENV["HOME"] = testpath.to_s
  Dir.chdir(testpath) { ElvarinMcp.new(prefix, testpath).instance_exec(&ElvarinMcp.test_block) }
end
