"""A picture of the page in headless Chromium after a whole coder application: the exit
screen, the status line and the file listed under it. Usage: web/shot.py SITE_DIR OUT.png"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
import pagetest  # noqa: E402
import page_test  # noqa: E402


class Shot(pagetest.PageTest):
    def test_shot(self):
        self.open()
        self.type_on_demand(page_test.CODER)
        self.wait_exit()
        self.downloaded("b\u03c6b-cod.tvx")
        self.driver.save_screenshot(OUT)


if __name__ == "__main__":
    pagetest.SITE = sys.argv[1]
    OUT = os.path.abspath(sys.argv[2])
    pagetest.PageTest.window = (900, 700)
    import unittest
    unittest.main(argv=[sys.argv[0], "Shot"], verbosity=1)
