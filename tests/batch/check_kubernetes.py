"""The Kubernetes Indexed Job of docs/kubernetes/ as far as it can be checked without a cluster.

The manifest must parse as YAML and hold what the batch guide promises: an Indexed Job with a retry
budget per index, a pod failure policy that takes tavlok-batch's exit 2 as final, new pods
only for ended ones, restartPolicy Never (which that policy needs), memory for the photos, and a
container that runs tavlok-batch -k --convert --root photos on the list of its index. Then the
container's command runs here, in a folder laid out as the Job's volume, with the built
tavlok-batch on the PATH: each index marks the photos of its own list, a tree with one name in two
folders (and a JPEG, where ImageMagick's convert is there to make one), each result at its photo's
path below photos/; an index with a photo that is not marked ends with 0
(exit 1 must not fail it), one without its logo with 2; a SIGTERM to the command reaches
tavlok-batch, which ends with its summary, and the command ends as it does.

    check_kubernetes.py JOB_YAML LAUNCHER_FOLDER

Exits 77 (skipped) without python3's yaml module.
"""
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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
    expect(final == {2}, "exit 2, and only it, fails its index for good")
    command = container.get("command", [])
    expect(command[:2] == ["sh", "-c"] and len(command) == 3, "the command: sh -c SCRIPT")
    script = command[2] if len(command) == 3 else ""
    expect("tavlok-batch -k " in script, "the script runs tavlok-batch -k")
    expect(" --convert " in script and " --root photos " in script,
           "the script takes every picture format and keeps the paths below photos/")
    resources = container.get("resources", {})
    request = mebibytes(resources.get("requests", {}).get("memory"))
    limit = mebibytes(resources.get("limits", {}).get("memory"))
    # -j 4 on 24-megapixel photos: 3 bytes a pixel a thread, ImageMagick's 256 MiB, the program.
    expect(request >= (4 * 3 * 24e6 + 256 * 2**20 + 20e6) / 2**20,
           "the memory request holds -j 4 on 24-megapixel photos: %r" % request)
    expect(limit > request, "the memory limit is above the request")
    expect("$JOB_COMPLETION_INDEX" in script, "the script takes the list of its index")
    mounts = [m.get("mountPath") for m in container.get("volumeMounts", [])]
    expect(container.get("workingDir") in mounts, "it works in the mounted volume")
    return script


def mebibytes(quantity):
    """A Kubernetes memory quantity of Mi or Gi in MiB; 0 for anything else."""
    match = re.fullmatch(r"([0-9]+)(Mi|Gi)", str(quantity))
    if not match:
        return 0
    return int(match.group(1)) * (1024 if match.group(2) == "Gi" else 1)


def run_index(script, work, env, index):
    env = dict(env, JOB_COMPLETION_INDEX=str(index))
    return subprocess.run(["sh", "-c", script], cwd=work, env=env, capture_output=True,
                          text=True)


def child_of(pid, deadline):
    """The first child process of pid, once it has one; None by the deadline."""
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
                found = children.read().split()
        except OSError:
            return None
        if found:
            return int(found[0])
        time.sleep(0.01)
    return None


def state(pid):
    """pid's state letter (Z once it has ended and is not yet waited for); None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def check_sigterm(script, work, env):
    """A SIGTERM to the command while tavlok-batch reads its list, a FIFO held open here."""
    index = 9
    fifo = os.path.join(work, "lists", "%04d" % index)
    os.mkfifo(fifo)
    shell = subprocess.Popen(["sh", "-c", script], cwd=work,
                             env=dict(env, JOB_COMPLETION_INDEX=str(index)),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 20
    writer = None
    while writer is None and time.monotonic() < deadline and shell.poll() is None:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            time.sleep(0.01)
    batch = child_of(shell.pid, deadline)
    if writer is None or batch is None:
        shell.kill()
        output = shell.communicate()[0]
        expect(False, "tavlok-batch never opened its list: %s" % output)
        return
    shell.send_signal(signal.SIGTERM)
    # The command ends (and is left unwaited for here) once tavlok-batch has: by then it has
    # waited for tavlok-batch, whose process is gone.
    while time.monotonic() < deadline and state(shell.pid) != "Z":
        time.sleep(0.01)
    expect(state(shell.pid) == "Z", "the command ends after a SIGTERM")
    expect(state(batch) is None, "the command ends only after tavlok-batch")
    os.close(writer)
    output = shell.communicate(timeout=30)[0]
    expect(shell.returncode == 128 + signal.SIGTERM and "interrupted by SIGTERM" in output,
           "a SIGTERM to the command ends tavlok-batch with its summary, and the command with "
           "exit 143: exit %d, %s" % (shell.returncode, output))


def run_indexes(script, launchers):
    """The container's script once per index in a folder laid out as the volume."""
    with tempfile.TemporaryDirectory(prefix="tavlok-kubernetes-") as work:
        sample = os.path.join(launchers, "tavlok_sample")
        os.mkdir(os.path.join(work, "photos"))
        os.mkdir(os.path.join(work, "marked"))
        os.mkdir(os.path.join(work, "lists"))
        os.makedirs(os.path.join(work, "photos", "2023"))
        os.makedirs(os.path.join(work, "photos", "2024"))
        names = ["photos/2023/one.bmp", "photos/2024/one.bmp", "photos/two words.bmp",
                 "photos/2024/new\nline.bmp"]
        for i, name in enumerate(names):
            subprocess.run([sample, "photo", str(40 + i), "30", os.path.join(work, name)],
                           check=True)
        convert = shutil.which("convert")
        if convert:
            subprocess.run([convert, os.path.join(work, names[0]),
                            os.path.join(work, "photos", "2024", "three.jpg")], check=True)
            names.append("photos/2024/three.jpg")
        subprocess.run([sample, "logo", "8", "8", os.path.join(work, "logo.bmp")], check=True)
        lists = [names[:2], names[2:]]
        for index, chunk in enumerate(lists):
            with open(os.path.join(work, "lists", "%04d" % index), "wb") as out:
                out.write(b"".join(n.encode() + b"\0" for n in chunk))
        env = dict(os.environ, PATH=launchers + os.pathsep + os.environ.get("PATH", ""))
        for index, chunk in enumerate(lists):
            run = run_index(script, work, env, index)
            expect(run.returncode == 0, "index %d: exit %d, %s" % (index, run.returncode,
                                                                  run.stdout + run.stderr))
            expect(("%d marked, 0 not marked" % len(chunk)) in run.stdout,
                   "index %d marks its list: %s" % (index, run.stdout))
        # Beside the results, the batch's record of what each was made from (for -k).
        marked = sorted(os.path.relpath(os.path.join(folder, n), os.path.join(work, "marked"))
                        for folder, _, files in os.walk(os.path.join(work, "marked"))
                        for n in files if n != ".tavlok-batch-made")
        # Each result keeps its photo's name: a BMP as tavlok writes it, a JPEG as a JPEG.
        expect(marked == sorted(n[len("photos/"):] for n in names),
               "marked/ holds one result a photo at its path below photos/: %r" % marked)
        # A photo that is not marked (tavlok-batch's exit 1) completes the index; no logo
        # (exit 2) fails it.
        with open(os.path.join(work, "photos", "broken.bmp"), "wb") as broken:
            broken.write(b"BM" + b"\0" * 60)
        with open(os.path.join(work, "lists", "0002"), "wb") as out:
            out.write(b"photos/broken.bmp\0")
        run = run_index(script, work, env, 2)
        expect(run.returncode == 0 and "0 marked, 1 not marked" in run.stdout,
               "a photo not marked ends its index with 0: exit %d, %s"
               % (run.returncode, run.stdout + run.stderr))
        os.rename(os.path.join(work, "logo.bmp"), os.path.join(work, "logo.kept"))
        run = run_index(script, work, env, 0)
        expect(run.returncode == 2, "no logo ends the index with 2: exit %d, %s"
               % (run.returncode, run.stdout + run.stderr))
        os.rename(os.path.join(work, "logo.kept"), os.path.join(work, "logo.bmp"))
        check_sigterm(script, work, env)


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
