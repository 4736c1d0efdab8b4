"""The Kubernetes Indexed Job of docs/kubernetes/ as far as it can be checked without a cluster.

The manifest must parse as YAML and hold what the README promises: an Indexed Job with a retry
budget per index, a pod failure policy that takes tavlok-batch's exits 1 and 2 as final, new
pods only for ended ones, restartPolicy Never (which that policy needs), and a container that
execs tavlok-batch -k on the list of its index. Then the container's command runs here, in a
folder laid out as the Job's volume, once per index with the built tavlok-batch on the PATH:
each index marks the photos of its own list.

    check_kubernetes.py JOB_YAML LAUNCHER_FOLDER

Exits 77 (skipped) without python3's yaml module.
"""
import os
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("python3's yaml module (python3-yaml) is not installed")
    sys.exit(77)

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def check_manifest(job):
    expect(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "a batch/v1 Job")
    spec = job.get("spec", {})
    expect(spec.get("completionMode") == "Indexed", "completionMode: Indexed")
    expect(isinstance(spec.get("completions"), int) and spec["completions"] > 0,
           "completions: a count of lists")
    expect(isinstance(spec.get("backoffLimitPerIndex"), int), "backoffLimitPerIndex: a count")
    expect(spec.get("podReplacementPolicy") == "Failed", "podReplacementPolicy: Failed")
    pod = spec.get("template", {}).get("spec", {})
    expect(pod.get("restartPolicy") == "Never", "restartPolicy: Never")
    containers = pod.get("containers", [])
    expect(len(containers) == 1, "one container")
    container = containers[0] if containers else {}
    final = set()
    for rule in spec.get("podFailurePolicy", {}).get("rules", []):
        codes = rule.get("onExitCodes")
        if rule.get("action") == "FailIndex" and codes and codes.get("operator") == "In":
            expect(codes.get("containerName") == container.get("name"),
                   "the failure policy names the container")
            final |= set(codes.get("values", []))
    expect(final == {1, 2}, "exits 1 and 2, and only they, fail their index for good")
    command = container.get("command", [])
    expect(command[:2] == ["sh", "-c"] and len(command) == 3, "the command: sh -c SCRIPT")
    script = command[2] if len(command) == 3 else ""
    expect(script.startswith("exec tavlok-batch -k "), "the script execs tavlok-batch -k")
    expect("$JOB_COMPLETION_INDEX" in script, "the script takes the list of its index")
    mounts = [m.get("mountPath") for m in container.get("volumeMounts", [])]
    expect(container.get("workingDir") in mounts, "it works in the mounted volume")
    return script


def run_indexes(script, launchers):
    """The container's script once per index in a folder laid out as the volume."""
    with tempfile.TemporaryDirectory(prefix="tavlok-kubernetes-") as work:
        sample = os.path.join(launchers, "tavlok_sample")
        os.mkdir(os.path.join(work, "photos"))
        os.mkdir(os.path.join(work, "marked"))
        os.mkdir(os.path.join(work, "lists"))
        names = ["photos/one.bmp", "photos/two words.bmp", "photos/new\nline.bmp"]
        for i, name in enumerate(names):
            subprocess.run([sample, "photo", str(40 + i), "30", os.path.join(work, name)],
                           check=True)
        subprocess.run([sample, "logo", "8", "8", os.path.join(work, "logo.bmp")], check=True)
        lists = [names[:2], names[2:]]
        for index, chunk in enumerate(lists):
            with open(os.path.join(work, "lists", "%04d" % index), "wb") as out:
                out.write(b"".join(n.encode() + b"\0" for n in chunk))
        env = dict(os.environ, PATH=launchers + os.pathsep + os.environ.get("PATH", ""))
        for index, chunk in enumerate(lists):
            env["JOB_COMPLETION_INDEX"] = str(index)
            run = subprocess.run(["sh", "-c", script], cwd=work, env=env, capture_output=True,
                                 text=True)
            expect(run.returncode == 0, "index %d: exit %d, %s" % (index, run.returncode,
                                                                  run.stdout + run.stderr))
            expect(("%d marked, 0 not marked" % len(chunk)) in run.stdout,
                   "index %d marks its list: %s" % (index, run.stdout))
        marked = sorted(os.listdir(os.path.join(work, "marked")))
        expect(marked == sorted(os.path.basename(n) for n in names),
               "marked/ holds one result a photo: %r" % marked)


def main():
    with open(sys.argv[1]) as manifest:
        job = yaml.safe_load(manifest)
    script = check_manifest(job)
    if not failures:
        run_indexes(script, sys.argv[2])
    for failure in failures:
        print("the Job does not hold: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
