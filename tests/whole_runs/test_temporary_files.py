"""A killed run's temporary file is removed by the next run for the same
output; a running conversion's never is, and that run ends whole."""
from whole_run import LINE_K0ABC, MARKER, Case, small_v8_log


class TemporaryFileTest(Case):
    def convert_other_log(self):
        """Another run for the same output, of a log of one QSO."""
        self.write("ONE.bin", small_v8_log(1))
        run = self.run_converter(MARKER, "ONE", "CQWW.c2k")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)

    def test_killed_run_leaves_a_file_that_the_next_run_removes(self):
        process, temporary = self.start_stopped()
        self.kill(process)
        assert self.files() == ["CQWW.bin", temporary]
        look_alikes = ["CQWW.c2k.abc.tmp", "CQWW.c2k.12.tmp.keep", "OTHER.c2k.12.tmp",
                       "XCQWW.c2k.12.tmp"]
        for name in look_alikes:
            self.write(name, b"kept")
        self.write("CQWW.c2k.12-3.tmp", b"left by another killed run")
        self.convert_other_log()
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin"] + look_alikes)
        for name in look_alikes:
            self.assert_same_file(self.dir / name, b"kept")

    def test_stopped_run_keeps_its_file_and_ends_whole(self):
        process, temporary = self.start_stopped()
        written = (self.dir / temporary).stat().st_size
        self.convert_other_log()
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin", temporary])
        assert (self.dir / temporary).stat().st_size >= written
        # Let it go on: it reads the rest of the log and replaces the output.
        self.finish_stopped(process)
        assert self.files() == ["CQWW.bin", "CQWW.c2k", "ONE.bin"]
