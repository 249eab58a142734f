// Which pipeline a run goes to, what it is handed, and how routing fails.
#include "unit/service/fake_router.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "pipeline/conversion_router.hpp"
#include "platform/logging.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using pipeline::RunKind;

// Routes inputs with stub pipelines in place of the real ones. The lambdas in entries_ record what
// they are handed in the fixture's fields, so a test can see which way a run went and with what.
// The fields written by the two pipeline stubs are not atomic, so tests read them only once the
// run's worker has been joined, or after routing has failed.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logs go under this test's own directory, where log_text() reads them. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(platform::init_logging_in(dir_.path() / "logs"));
        entries_.probe = [this](const fs::path& p, const model::AppSettings&) -> model::Result<engine::MediaProbe> {
            ++probes_;
            if (probe_error_) return model::fail(*probe_error_);
            engine::MediaProbe probe;
            probe.info.file_path = p;
            probe.info.total_frames = 7;
            return probe;
        };
        entries_.swf = [this](pipeline::SwfRoute r) -> pipeline::WorkerResult {
            swf_bytes_ = r.swf_data.size();
            stem_ = r.stem;
            return r.request.input_path;
        };
        entries_.generic = [this](pipeline::GenericRoute r) -> pipeline::WorkerResult {
            probed_frames_ = r.probe.total_frames;
            return r.request.input_path;
        };
    }
    void TearDown() override { (void)platform::init_logging_in(dir_.path() / "after"); }

    model::Result<pipeline::RoutedRun> route(const fs::path& input) {
        pipeline::RouteRequest req;
        req.input_path = input;
        return pipeline::route_job(std::move(req), entries_);
    }

    std::string log_text() const { return read_file(dir_.path() / "logs" / "orvexconverter.log"); }

    TempDir dir_;
    pipeline::PipelineEntries entries_;
    std::atomic<int> probes_{0};
    std::optional<model::ConvertError> probe_error_;
    std::size_t swf_bytes_ = 0;
    std::string stem_;
    std::uint32_t probed_frames_ = 0;
};

// The extension is matched without regard to case, and the stem loses only the last extension:
// movie.tar.swf gives movie.tar. A projector is handed over as the whole executable, so the
// expected size is that of player.exe and not of the SWF inside.
TEST_F(RouterTest, SwfAndProjectorInputsGoToTheSwfPipelineWithTheirBytesAndStem) {
    SwfWriter w;
    w.show_frame();
    const auto swf = w.bytes();
    write_file(dir_ / "Movie.SWF", std::string(swf.begin(), swf.end()));
    write_file(dir_ / "movie.tar.swf", std::string(swf.begin(), swf.end()));
    const auto projector = make_projector(swf);
    write_file(dir_ / "player.exe", std::string(projector.begin(), projector.end()));

    struct Case {
        std::string name;
        std::size_t bytes;
        std::string stem;
    };
    for (const Case& c : {Case{"Movie.SWF", swf.size(), "Movie"}, Case{"movie.tar.swf", swf.size(), "movie.tar"},
                          Case{"player.exe", projector.size(), "player"}}) {
        auto run = route(dir_ / c.name);
        ASSERT_TRUE(run) << c.name << ": " << run.error().message();
        EXPECT_EQ(run->control.kind, RunKind::Swf);
        ASSERT_TRUE(run->control.control);
        // The stub pipeline never touches the control, so this holds whether or not the worker has
        // already run.
        EXPECT_EQ(run->control.control->get_state(), pipeline::PipelineState::Idle);
        auto result = run->worker.join();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, dir_ / c.name);
        EXPECT_EQ(swf_bytes_, c.bytes) << c.name;
        EXPECT_EQ(stem_, c.stem);
    }
    EXPECT_EQ(probes_.load(), 0);
    EXPECT_NE(log_text().find("[Router] SWF file detected, using SWF pipeline: " + (dir_ / "Movie.SWF").string()),
              std::string::npos);
}

TEST_F(RouterTest, MediaInputsAreProbedAndGoToTheGenericPipeline) {
    write_file(dir_ / "clip.MKV", "whatever");
    auto run = route(dir_ / "clip.MKV");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->control.kind, RunKind::Generic);
    ASSERT_TRUE(run->worker.join());
    // The 7 set by the stub probe, carried through route_job into the GenericRoute.
    EXPECT_EQ(probed_frames_, 7u);
    EXPECT_NE(log_text().find("[Router] Mkv file detected, using generic pipeline: " + (dir_ / "clip.MKV").string()),
              std::string::npos);
}

TEST_F(RouterTest, RoutingFailsBeforeAnyWorkerStarts) {
    write_file(dir_ / "clip.mp4", "x");
    fs::create_directories(dir_ / "folder.swf");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);  // a reader would wait for a writer
    ASSERT_EQ(::mkfifo((dir_ / "pipe.swf").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir_ / "zero.swf").c_str()), 0);  // a device that never ends
    // The txt and README files do not exist, yet their refusal is about the format: the extension
    // is judged first. The stub probe would still succeed at this point, so the errors for missing
    // and irregular files come from the router itself. The link to /dev/zero is followed to see
    // what it is, but the message keeps the link's own path.
    const std::pair<fs::path, std::string> cases[] = {
        {dir_ / "notes.txt", "Job error: Unsupported input format: txt (" + (dir_ / "notes.txt").string() + ")"},
        {dir_ / "notes.TxT", "Job error: Unsupported input format: TxT (" + (dir_ / "notes.TxT").string() + ")"},
        {dir_ / "README", "Job error: Unsupported input format: unknown (" + (dir_ / "README").string() + ")"},
        {dir_ / "gone.swf",
         "IO error: Cannot read input file " + (dir_ / "gone.swf").string() + ": No such file or directory (os error 2)"},
        {dir_ / "folder.swf", "IO error: Not a regular file: " + (dir_ / "folder.swf").string()},
        {dir_ / "pipe.mp4", "IO error: Not a regular file: " + (dir_ / "pipe.mp4").string()},
        {dir_ / "pipe.swf", "IO error: Not a regular file: " + (dir_ / "pipe.swf").string()},
        {dir_ / "zero.swf", "IO error: Not a regular file: " + (dir_ / "zero.swf").string()},
        {dir_ / "gone.flv",
         "IO error: Cannot read input file " + (dir_ / "gone.flv").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& [input, text] : cases) {
        auto run = route(input);
        ASSERT_FALSE(run) << input;
        EXPECT_EQ(run.error().message(), text);
    }
    // clip.mp4 exists and is a regular file, so routing gets as far as the probe, and the probe's
    // error comes back with its kind intact.
    probe_error_ = model::ConvertError::ffmpeg_not_found();
    auto run = route(dir_ / "clip.mp4");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), model::ErrorKind::FfmpegNotFound);
    // Both still hold their initial 0, which shows that no pipeline stub recorded a run in the
    // cases above.
    EXPECT_EQ(swf_bytes_, 0u);
    EXPECT_EQ(probed_frames_, 0u);
}

TEST_F(RouterTest, AnSwfInputOverTheReaderCapIsRefusedUnread) {
    const auto big = dir_ / "huge.swf";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to one byte over the cap, the smallest size to be refused, without writing
    // any data.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(pipeline::kMaxSwfInputBytes + 1)), 0);  // sparse
    ::close(fd);
    auto run = route(big);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "IO error: file larger than 1 GiB");
}

TEST(RunWorker, AFaultInsideTheWorkerBecomesAPipelineError) {
    // An exception leaving a thread's function would end the whole process. The worker turns it
    // into an error that join() returns, and the exception's own text does not appear in it.
    auto worker = pipeline::RunWorker::start([]() -> pipeline::WorkerResult { throw std::runtime_error("boom"); });
    ASSERT_TRUE(worker);
    auto result = worker->join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Pipeline error: Conversion thread panicked: Any { .. }");
}

TEST(RunWorker, ItsResultGoesToTheCompletionStepOrBackToTheCallerWhenTheWorkerHasEnded) {
    // Still running when the step is attached: the step takes the result on the worker's thread.
    std::atomic<bool> go{false};
    // Held back until go is set, so the step is attached while the worker is still running. The
    // time limit keeps the thread from waiting forever.
    auto running = pipeline::RunWorker::start([&]() -> pipeline::WorkerResult {
        wait_until([&] { return go.load(); }, std::chrono::seconds(10));
        return fs::path("/o/a.mp4");
    });
    ASSERT_TRUE(running);
    std::optional<pipeline::WorkerResult> stepped;
    std::thread::id step_thread;
    // An empty return means that the step was accepted and will be called; a filled one hands the
    // result back, as in the second half.
    EXPECT_FALSE(running->when_done([&](pipeline::WorkerResult r) {
        stepped = std::move(r);
        step_thread = std::this_thread::get_id();
    }));
    go = true;
    auto joined = running->join();  // the step is the thread's last act, so it is done
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message(), "Pipeline error: Conversion thread result already taken");
    ASSERT_TRUE(stepped && *stepped);
    EXPECT_EQ(**stepped, "/o/a.mp4");
    EXPECT_NE(step_thread, std::this_thread::get_id());

    // Already ended: the result comes back and the step is never called.
    const std::size_t before = thread_count();
    auto ended = pipeline::RunWorker::start([]() -> pipeline::WorkerResult { return fs::path("/o/b.mp4"); });
    ASSERT_TRUE(ended);
    // Waits for the worker thread to be gone by counting threads, since join() would take the
    // result that when_done has to return.
    ASSERT_TRUE(wait_until([&] { return thread_count() <= before; }, std::chrono::seconds(10)));
    bool called = false;
    auto back = ended->when_done([&](pipeline::WorkerResult) { called = true; });
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, "/o/b.mp4");
    (void)ended->join();
    // Checked after join(), when a late call to the step is no longer possible.
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orvex::test
