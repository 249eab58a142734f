// The overall progress bar: it counts the jobs of the current run only and never goes back
// while the run goes on (pause, resume, a job started again). The page's job list is set
// step by step; the page's timers do not run, so no poll replaces it.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { Session, closeBrowser } from './harness.mjs';

after(closeBrowser);

// Each step: what happens (a job list shown, a start begun or answered), then the status text
// and the percent text the page shows.
const SEQUENCES = {
  'one of four running, paused and resumed': [
    [{ jobs: 'A:Running:36 B C D' }, 'Converting... 0/1 completed', '36%'],
    [{ jobs: 'A:Paused:36 B C D' }, '0/1 completed', '36%'],
    [{ jobs: 'A:Running:40 B C D' }, 'Converting... 0/1 completed', '40%'],
    [{ jobs: 'A:Completed:100 B C D' }, 'All 1 files converted successfully', '100%'],
  ],
  'a run of two: queued, one done, the other paused, then failed': [
    [{ start: 'A B', jobs: 'A:Running:90 B' }, 'Converting... 0/2 completed', '45%'],
    [{ answered: true, jobs: 'A:Completed:100 B:Running:60' }, 'Converting... 1/2 completed', '80%'],
    [{ jobs: 'A:Completed:100 B:Paused:60' }, '1/2 completed', '80%'],
    [{ jobs: 'A:Completed:100 B:Running:62' }, 'Converting... 1/2 completed', '81%'],
    [{ jobs: 'A:Completed:100 B:Failed:62' }, '1 completed, 1 failed', '100%'],
  ],
  'finished jobs converted again start from nothing': [
    [{ jobs: 'A:Completed:100 B:Completed:100' }, 'All 2 files converted successfully', '100%'],
    [{ start: 'A B' }, 'Converting... 0/2 completed', ''],
    [{ jobs: 'A:Running:50 B' }, 'Converting... 0/2 completed', '25%'],
    [{ answered: true, jobs: 'A:Completed:100 B:Running:10' }, 'Converting... 1/2 completed', '55%'],
  ],
  'a job started again while the run goes on holds the bar': [
    [{ start: 'A B', answered: true, jobs: 'A:Running:50 B:Completed:100' }, 'Converting... 1/2 completed', '75%'],
    [{ start: 'B' }, 'Converting... 0/2 completed', '75%'],
    [{ jobs: 'A:Running:60 B:Running:5' }, 'Converting... 0/2 completed', '75%'],
    [{ answered: true, jobs: 'A:Completed:100 B:Running:80' }, 'Converting... 1/2 completed', '90%'],
  ],
  'a job whose start was refused leaves the run': [
    [{ start: 'A B', jobs: 'A:Running:40 B' }, 'Converting... 0/2 completed', '20%'],
    [{ answered: true, jobs: 'A:Running:40 B' }, 'Converting... 0/1 completed', '40%'],
  ],
  'without a run, the whole list as before': [
    [{ jobs: '' }, 'Ready', ''],
    [{ jobs: 'A:Failed:10 B' }, '0 completed, 1 failed', '100%'],
    [{ jobs: 'A:Completed:100 B' }, '1/2 completed', '50%'],
  ],
};

// Runs one sequence in the page and gives what it showed after each step.
function runSequence(steps) {
  const rows = (text) => text.split(' ').filter(Boolean).map((item) => {
    const [id, status = 'Pending', progress = '0'] = item.split(':');
    return { job_id: id, file_name: `${id}.mp4`, status, progress: Number(progress) };
  });
  app.run = null;
  const shown = [];
  for (const [step] of steps) {
    if (step.jobs !== undefined) app.jobs = rows(step.jobs);
    if (step.start) app.beginRun(step.start.split(' ')).starting++;
    if (step.answered) app.startAnswered(app.run);
    app.updateOverallProgress();
    shown.push([document.getElementById('overall-status').textContent, document.getElementById('overall-percent').textContent]);
  }
  return shown;
}

test('overall progress: the current run only, never back while it goes on', async () => {
  const s = await Session.open();
  try {
    for (const [name, steps] of Object.entries(SEQUENCES)) {
      const shown = await s.page.evaluate(runSequence, steps);
      assert.deepEqual(shown, steps.map(([, text, percent]) => [text, percent]), name);
    }
    assert.deepEqual(s.pageErrors, []);
  } finally {
    await s.close();
  }
});
