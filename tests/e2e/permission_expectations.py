"""What a page must see when it asks the shell for anything: shared by the permission tests.

The page (fakes/permissions_page/cases.js) gathers its own results; these checks read them.
"""

CONFIRM_REFUSAL = "Command plugin:dialog|confirm not allowed by ACL"


def refusal(name):
    if name.startswith("plugin:"):
        return f"Command {name} not allowed by ACL"
    return f"Command {name} not found"


def assert_refused(test, outcome, name, kind="string"):
    test.assertEqual(outcome.get("state"), "rejected", f"{name!r}: {outcome}")
    test.assertEqual(outcome.get("text"), refusal(name), f"{name!r}: {outcome}")
    if kind is not None:
        test.assertEqual(outcome.get("kind"), kind, f"{name!r}: {outcome}")


def assert_page_results(test, results):
    """Checks the automatic cases of the test page, whatever its origin."""
    test.assertNotIn("failure", results)
    test.assertEqual(results["internals"], "object")

    test.assertGreater(len(results["invoke"]), 20)
    for call in results["invoke"]:
        with test.subTest(call=call["name"]):
            assert_refused(test, call["outcome"], call["name"])
    # Any number of times, the same answer.
    for outcome in results["repeated"]:
        assert_refused(test, outcome, "plugin:window|close")
    # WebKit's reply carries a C string, so a NUL in a name can't come back as sent; the
    # refusal keeps its form with U+FFFD in its place.
    test.assertEqual(results["nulName"], {"state": "rejected", "kind": "string",
                                          "text": "Command a\ufffdb not found"})
    # Arguments the channel can't carry change nothing.
    assert_refused(test, results["uncloneable"], "plugin:shell|spawn")
    # Straight through WebKit's own handler object, without the page-side helper.
    for call in results["raw"]:
        with test.subTest(raw=call["name"]):
            assert_refused(test, call["outcome"], call["name"], kind="Error")

    alert = results["alert"]
    test.assertFalse(alert["native"], "alert is still the browser's own")
    test.assertEqual(alert["returned"], "undefined")
    test.assertTrue(alert["nextStatementRan"])
    # Generous: a native alert would hold the page until someone dismissed it.
    test.assertLess(alert["ms"], 1000)

    confirm = results["confirm"]
    test.assertFalse(confirm["native"], "confirm is still the browser's own")
    test.assertTrue(confirm["isPromise"], "confirm must answer with a promise")
    test.assertEqual(confirm["outcome"], {"state": "rejected", "kind": "string", "text": CONFIRM_REFUSAL})

    prevented = {(link["href"].split(":")[0], link["target"]): link["defaultPrevented"] for link in results["links"]}
    test.assertEqual(prevented, {("http", "_blank"): True, ("https", "_blank"): True, ("mailto", "_blank"): True,
                                 ("tel", "_blank"): True, ("http", "_BLANK"): False, ("http", "ventana"): False})
    test.assertEqual(results["windowOpen"], {"state": "fulfilled", "value": "null"})

    frame = results["frame"]
    test.assertEqual(frame["internals"], "object")
    test.assertFalse(frame["alertNative"])
    test.assertFalse(frame["confirmNative"])
    assert_refused(test, frame["outcome"], "plugin:window|close")
    test.assertEqual(frame["confirm"], {"state": "rejected", "kind": "string", "text": CONFIRM_REFUSAL})
    # A script-made frame must not hand the page a native, blocking alert or confirm.
    test.assertFalse(results["blankFrame"]["alertNative"])
    test.assertFalse(results["blankFrame"]["confirmNative"])
